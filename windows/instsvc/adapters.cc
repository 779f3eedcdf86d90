// Discovery over ZARNPKT's registry walk and the statistics queries through
// Z32I_MakeNdisRequest, with the one completion event and overlapped record
// that every query shares.
#include "naisvc.h"

#include "nai_adapters.h"
#include "naisvc_state.h"
#include "win32.h"
#include "zarnpkt.h"

namespace {

// One record serves every query, so two queries must not overlap in time. DiscoverAdapters has to
// give it an event before the first one.
OVERLAPPED overlapped;  // all zero but its event

naisvc::PktCalls Library() {
  return naisvc::PktCalls{
      nullptr,
      [](void*) { return Z32I_IsWindows95() != 0; },
      [](void*, Z32I_ADAPTER_RECORD* r) { return static_cast<uint32_t>(Z32I_GetFirstAdapterRegistryInfo(r)); },
      [](void*, Z32I_ADAPTER_RECORD* r) { return static_cast<uint32_t>(Z32I_GetNextAdapterRegistryInfo(r)); },
      [](void*, const char* name) { return reinterpret_cast<uintptr_t>(Z32I_OpenAdapterA(name)); },
      [](void*) { return static_cast<uint32_t>(Z32I_GetLastError()); }};
}

}  // namespace

// Filled by DiscoverAdapters and read later by the component's attribute callbacks.
naisvc::AdapterTable adapter_table;

naisvc::Querier AdapterQuerier() {
  return naisvc::Querier{nullptr, [](void*, uintptr_t handle, Z32I_REQUEST_RECORD* record) {
                           // Clears a signal left by an earlier request, which could otherwise
                           // pass for the completion of this one.
                           ResetEvent(overlapped.hEvent);
                           return static_cast<uint32_t>(
                               Z32I_MakeNdisRequest(reinterpret_cast<HANDLE>(handle), record, &overlapped, 1));
                         }};
}

// Both failures end the process with exit code 0, so a return means that the table is filled and
// the shared event exists.
uint32_t DiscoverAdapters() {
  if (naisvc::FillAdapterTable(Library(), &adapter_table) == naisvc::Discovery::kTableFull) {
    ShowMessage("This component instrumentation only support up to 8 adapters");
    ExitProcess(0);
  }
  // An auto-reset event, initially unsignaled: a satisfied wait clears it again.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) {
    ShowMessage("Create Event error");
    ExitProcess(0);
  }
  overlapped = OVERLAPPED{};
  overlapped.hEvent = event;
  return adapter_table.count;
}
