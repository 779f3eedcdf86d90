// Linked into every DLL built from our Windows code: runs the DLL's DllMain
// as the Windows loader would. Loaded with the program, the DLL attaches
// before main() and a refusal ends the program with the low byte of
// STATUS_DLL_INIT_FAILED; loaded by LoadLibraryA, the DLL leaves attaching to
// it. The DLL detaches when it is unloaded or the program ends, whichever
// comes first.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>

#include "dll_link.h"
#include "win32.h"

// Defined by the DLL. Hidden, so that each DLL's entry code calls its own.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) __attribute__((visibility("hidden")));

namespace {

constexpr int kDllInitFailedExit = 66;  // STATUS_DLL_INIT_FAILED & 0xFF

simwin_dll_module self;

__attribute__((constructor)) void on_load() {
  Dl_info info;
  struct link_map* map = nullptr;
  ::dladdr1(reinterpret_cast<void*>(&on_load), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP);
  self.instance = reinterpret_cast<HINSTANCE>(map->l_addr);
  self.link_map = map;
  self.entry = &DllMain;
  self.attached = 0;
  if (simwin_dll_register(&self)) return;
  if (!DllMain(self.instance, DLL_PROCESS_ATTACH, nullptr)) {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(self.instance, path, sizeof path);
    std::fprintf(stderr, "%s: DLL initialization failed\n", path);
    std::fflush(stderr);
    ::_exit(kDllInitFailedExit);
  }
  self.attached = 1;
}

__attribute__((destructor)) void on_unload() {
  if (self.attached) {
    self.attached = 0;
    // A non-null reserved argument tells DllMain the process is ending.
    DllMain(self.instance, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
  }
  simwin_dll_unregister(&self);
}

}  // namespace
