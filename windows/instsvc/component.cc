// The DMI component through WCDMI.DLL, whose entry points come in by
// ordinal through the program's import table (include/wcdmi.def), and the
// direct interface's callbacks, served one at a time: every query shares one
// completion event.
#include "naisvc.h"

#include "nai_component.h"
#include "naisvc_state.h"
#include "win32.h"

namespace {

// The initializers are matched by position, so their order must follow the members of
// WcdmiEntryPoints.
const WcdmiEntryPoints entries{DmiConnect,
                               DmiAttach,
                               DmiOpenManagement,
                               DmiReadVersion,
                               DmiListComponentsByClass,
                               DmiMakeFileDataList,
                               DmiMakeString,
                               DmiAddComponent,
                               DmiAllocate,
                               DmiRegisterDirectInterface,
                               DmiCloseManagement,
                               DmiFreeComponentList,
                               DmiFreeErrorTexts,
                               DmiFreeFileDataList,
                               DmiFree,
                               DmiUnregisterDirectInterface,
                               DmiDisconnect,
                               DmiMakeAnswer,
                               DmiMakeText};
// Shared by RegisterComponent and UnregisterComponent, so that the second undoes what the first
// recorded.
naisvc::Registration registration;
CRITICAL_SECTION read_lock;

// Built anew for each callback; it holds pointers to the entry table and the adapter table, both
// of which last as long as the program.
naisvc::Instrumentation Reader() { return naisvc::Instrumentation{&entries, &adapter_table, AdapterQuerier()}; }

extern "C" uint32_t GetAttribute(uint32_t, uint32_t group, uint32_t attribute, uint32_t, DmiKeyList* keys,
                                 DmiAnswer** answer) {
  // The lock covers the whole read because the queries behind it use a single overlapped record
  // and event. The status is kept in a local so that the lock is left before returning.
  EnterCriticalSection(&read_lock);
  uint32_t status = naisvc::GetAttribute(Reader(), group, attribute, keys, answer);
  LeaveCriticalSection(&read_lock);
  return status;
}

extern "C" uint32_t GetNextAttribute(uint32_t, uint32_t group, uint32_t attribute, uint32_t, DmiKeyList* keys,
                                     DmiAnswer** answer) {
  // The same lock as in GetAttribute: a separate one would let the two callbacks query at once.
  EnterCriticalSection(&read_lock);
  uint32_t status = naisvc::GetNextAttribute(Reader(), group, attribute, keys, answer);
  LeaveCriticalSection(&read_lock);
  return status;
}

// Accepts without reserving anything and touches no shared state, so it needs no lock. Actual
// changes are refused by SetAttribute.
extern "C" uint32_t ReserveAttribute(uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer*) { return kDmiOk; }
extern "C" uint32_t SetAttribute(uint32_t, uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer*) {
  return kDmiIllegalToSet;
}
extern "C" uint32_t RowChange(void*) { return kDmiOk; }

// Also matched by position; ReserveAttribute and RowChange each fill two places because their
// answer is the same in both.
constexpr naisvc::DirectCallbacks kCallbacks{GetAttribute,     GetNextAttribute, ReserveAttribute, ReserveAttribute,
                                             SetAttribute,     RowChange,        RowChange};

}  // namespace

uint32_t RegisterComponent() {
  // The lock must exist before the callbacks are handed over, since a read may arrive as soon as
  // they are registered.
  InitializeCriticalSection(&read_lock);
  // The path goes into the registration record first, because the call below receives that record.
  naisvc::MifPathFor(ProgramPath(), registration.mif_path);
  naisvc::Pause pause{nullptr, [](void*, uint32_t ms) { Sleep(ms); }};
  return naisvc::RegisterComponent(entries, kCallbacks, pause, &registration);
}

// Relies on the record filled by RegisterComponent, so it belongs after that call.
void UnregisterComponent() { naisvc::UnregisterComponent(entries, &registration); }
