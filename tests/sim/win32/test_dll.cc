// A DLL for the loader tests, built like our Windows DLLs (it links
// sim_win32_dll_entry and nothing of the machine). DllMain counts attaches and
// detaches, appends a line per call to the file named by SIMWIN_TEST_DLL_LOG,
// and refuses to attach when SIMWIN_TEST_DLL_FAIL is set.
#include <cstdio>
#include <cstdlib>

#include "win32.h"

namespace {
int attaches = 0;
int detaches = 0;
HINSTANCE instance = nullptr;

void log_line(const char* what, LPVOID reserved) {
  const char* path = std::getenv("SIMWIN_TEST_DLL_LOG");
  if (path == nullptr) return;
  // The module's path comes from the machine the host program runs on.
  char module[MAX_PATH] = "";
  GetModuleFileNameA(instance, module, sizeof module);
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s%s\n", what, module, reserved != nullptr ? " process-exit" : "");
    std::fclose(f);
  }
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  instance = module;
  if (reason == DLL_PROCESS_ATTACH) {
    ++attaches;
    log_line("attach", reserved);
    return std::getenv("SIMWIN_TEST_DLL_FAIL") == nullptr ? TRUE : FALSE;
  }
  if (reason == DLL_PROCESS_DETACH) {
    ++detaches;
    log_line("detach", reserved);
  }
  return TRUE;
}

extern "C" int TestDllAttaches(void) { return attaches; }
extern "C" int TestDllDetaches(void) { return detaches; }
extern "C" HINSTANCE TestDllInstance(void) { return instance; }
