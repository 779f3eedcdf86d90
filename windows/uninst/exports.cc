// ZARNu.dll: the five exports the package's setup program calls. Each takes
// three 32-bit arguments (addresses where it names them) and removes them
// itself; none reports a failure of its own.
#include <string.h>

#include "cleanup_rules.h"
#include "uninst.h"
#include "zarnu.h"

using namespace zarnu;

namespace {

// What one load of the library keeps: the message numbers and what the
// detection calls found so far.
CompanionMessages g_messages;
IdentityList g_list;

void HandOver(DWORD* count, char* area) {
  copy_list_to_caller(g_list, area);
  *count = reported_count(g_list);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    RegisterCompanionMessages(&g_messages);
    clear_list(&g_list);
  }
  return TRUE;
}

DWORD WINAPI UninstInitialize(DWORD, DWORD, DWORD) {
  ShutDownCompanions(g_messages);
  RemovePacketDriverService();
  RemoveIntermediateDriver();
  RemoveOemInfFiles();
  return 0;
}

DWORD WINAPI UninstUnInitialize(DWORD, DWORD, DWORD) { return 0; }

DWORD WINAPI IsTorvinNIC9X(DWORD, DWORD* device_and_count, char* area) {
  bool found = false;
  if (is_torvin_device(*device_and_count)) {
    found = ScanAdapters(static_cast<uint16_t>(*device_and_count), ScanForm::kDirect, &g_list);
  }
  HandOver(device_and_count, area);
  return found ? 1 : 0;
}

DWORD WINAPI IsTorvinNICNT(DWORD, DWORD* count, char* area) {
  // The driver file comes from the caller's directory; the path is formed in
  // our own buffer, never in the caller's area.
  Path source, target;
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, sizeof system);
  if (kelda_source_path(source, area) && n != 0 && n < sizeof system && join_path(target, system, "", kKeldaFile)) {
    CopyFileA(source, target, FALSE);
  }
  memset(area, 0, kCallerAreaBytes);
  bool found = false;
  for (uint16_t id : kTorvinDeviceIds) found = ScanAdapters(id, ScanForm::kDriver, &g_list) || found;
  HandOver(count, area);
  return found ? 1 : 0;
}

DWORD WINAPI STOPRUNNINGZARN(DWORD, DWORD, DWORD) {
  return static_cast<DWORD>(ShutDownCompanions(g_messages));
}

}  // extern "C"
