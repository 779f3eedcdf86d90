// The adapter registry enumeration: the platform's side of the lookups in
// adapter_registry.* (the registry, the adapter opens and the identifier
// queries through the library's own exports), and the index of a walk.
#include <cstring>

#include "adapter_registry.h"
#include "library.h"
#include "ndis.h"

namespace zarnpkt {
namespace {

// Gives the adapter lookups their access to Windows. The exports hand lookup_by_index or
// lookup_by_subkey a table of callbacks, the registry layout and the key path, and the callbacks
// open keys, read values and query adapters. Adapter queries use the library's own open, request
// and close exports, so a lookup can change the last-error value. A walk starts with the First
// export and goes on with Next, both using this one index.
DWORD g_enumeration_index = 0;  // the next subkey of a walk; per process, unguarded

// A null parent means HKEY_LOCAL_MACHINE. *key is written only on success.
uint32_t open_key(void*, void* parent, const char* name, void** key) {
  HKEY opened = nullptr;
  LONG error =
      RegOpenKeyExA(parent != nullptr ? static_cast<HKEY>(parent) : HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &opened);
  if (error == ERROR_SUCCESS) *key = opened;
  return static_cast<uint32_t>(error);
}

uint32_t enum_key(void*, void* key, uint32_t index, char* name, uint32_t size) {
  // The length of the name is not passed back, so the caller depends on the terminating null.
  DWORD length = size;
  return static_cast<uint32_t>(
      RegEnumKeyExA(static_cast<HKEY>(key), index, name, &length, nullptr, nullptr, nullptr, nullptr));
}

uint32_t query_value(void*, void* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  // *size is the capacity on entry and the length on return, on failure too, so a caller told
  // ERROR_MORE_DATA learns the size it needs. Registry strings may be stored without a terminating
  // null, and none is added here.
  DWORD value_type = 0, length = *size;
  LONG error = RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, &value_type, static_cast<LPBYTE>(data), &length);
  *type = value_type;
  *size = length;
  return static_cast<uint32_t>(error);
}

void close_key(void*, void* key) { RegCloseKey(static_cast<HKEY>(key)); }

HANDLE open_adapter(const char* name) {
  HANDLE adapter = Z32I_OpenAdapterA(name);
  // Folds a null handle into INVALID_HANDLE_VALUE, so that callers have one value to test.
  return adapter == nullptr ? INVALID_HANDLE_VALUE : adapter;
}

uint32_t open_status(void*, const char* open_name) {
  HANDLE adapter = open_adapter(open_name);
  // Reading the code also clears it, so a failed probe does not leave its error behind.
  if (adapter == INVALID_HANDLE_VALUE) return Z32I_GetLastError();
  Z32I_CloseAdapter(adapter);
  return ERROR_SUCCESS;
}

// One query of 4 bytes through the adapter `open_name`, on an auto-reset
// event of its own; true when the request returned 0.
bool query_adapter(const char* open_name, bool private_request, DWORD oid, uint8_t (&buffer)[4]) {
  HANDLE adapter = open_adapter(open_name);
  if (adapter == INVALID_HANDLE_VALUE) return false;
  bool answered = false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Without an event answered stays false, and the adapter is still closed below.
  if (overlapped.hEvent != nullptr) {
    ResetEvent(overlapped.hEvent);
    Z32I_REQUEST_RECORD request{};
    request.RequestType = NdisRequestQueryInformation;
    request.Oid = oid;
    request.InformationBuffer = buffer;
    // The parameter is a reference to an array, so this is 4 and not the size of a pointer.
    request.InformationBufferLength = sizeof buffer;
    DWORD result = private_request ? Z32I_MakePrivateRequest(adapter, &request, &overlapped, TRUE)
                                   : Z32I_MakeNdisRequest(adapter, &request, &overlapped, TRUE);
    answered = result == ERROR_SUCCESS;
    CloseHandle(overlapped.hEvent);
  }
  Z32I_CloseAdapter(adapter);
  return answered;
}

bool query_vendor(void*, const char* open_name, uint32_t* vendor) {
  uint8_t answer[4] = {};
  if (!query_adapter(open_name, false, OID_GEN_VENDOR_ID, answer)) return false;
  memcpy(vendor, answer, sizeof answer);
  return true;
}

bool query_slot(void*, const char* open_name, uint16_t bus, uint16_t slot, uint16_t* vendor, uint16_t* device) {
  // The same 4 bytes carry the question and the answer: bus and slot go in, vendor and device come
  // back in their places. Bus 2 and slot 5 go out as 02 00 05 00.
  uint8_t buffer[4];
  memcpy(buffer, &bus, 2);
  memcpy(buffer + 2, &slot, 2);
  if (!query_adapter(open_name, true, OID_Z32I_PCI_IDS_BY_SLOT, buffer)) return false;
  memcpy(vendor, buffer, 2);
  memcpy(device, buffer + 2, 2);
  return true;
}

bool query_global_ids(void*, const char* device_name, uint32_t* ids) {
  DWORD answer = 0, bytes = 0;
  // Works from the device name through the global statistics, without opening an adapter.
  if (Z32I_IoctlNdisQueryGlobalStats(device_name, OID_NIC_PCI_IDS, &answer, sizeof answer, &bytes) != ERROR_SUCCESS) {
    return false;
  }
  *ids = answer;
  return true;
}

constexpr RegistryCalls kRegistryCalls{nullptr,     open_key,     enum_key,   query_value,     close_key,
                                       open_status, query_vendor, query_slot, query_global_ids};

RegistryLayout layout() {
  const bool win9x = Z32I_IsWindows95() != 0;
  const bool nt = !win9x && Z32I_IsWindowsNT() != 0;
  // The version is asked for only on NT; otherwise the layout is given 0.
  return registry_layout(win9x, nt, nt ? Z32I_OSGetPlatformVersion(VER_PLATFORM_WIN32_NT) : 0);
}

}  // namespace
}  // namespace zarnpkt

using namespace zarnpkt;

extern "C" {

LPCSTR Z32I_CALL Z32I_GetNetCardRegistryPath(void) {
  const bool nt = Z32I_IsWindowsNT() != 0;
  return net_card_registry_path(nt, !nt && Z32I_IsWindows95() != 0, nt && Z32I_IsWindows2000() != 0);
}

DWORD Z32I_CALL Z32I_GetAdapterRegistryInfoBySubkeyIndex(Z32I_ADAPTER_RECORD* record, DWORD index) {
  return lookup_by_index(kRegistryCalls, layout(), Z32I_GetNetCardRegistryPath(), index, record);
}

DWORD Z32I_CALL Z32I_GetAdapterRegistryInfoBySubkey(Z32I_ADAPTER_RECORD* record, LPCSTR subkey) {
  return lookup_by_subkey(kRegistryCalls, layout(), Z32I_GetNetCardRegistryPath(), subkey, record);
}

DWORD Z32I_CALL Z32I_GetAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record, LPCSTR subkey) {
  return Z32I_GetAdapterRegistryInfoBySubkey(record, subkey);
}

DWORD Z32I_CALL Z32I_GetNextAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record) {
  // Advanced before the lookup, so an entry that fails is passed over by the following call and
  // not tried again. After a restart the calls use 0, 1, 2 and so on.
  const DWORD index = g_enumeration_index++;
  return Z32I_GetAdapterRegistryInfoBySubkeyIndex(record, index);
}

DWORD Z32I_CALL Z32I_GetFirstAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record) {
  g_enumeration_index = 0;
  return Z32I_GetNextAdapterRegistryInfo(record);
}

}  // extern "C"
