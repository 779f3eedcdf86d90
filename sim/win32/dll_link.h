// The handshake between a DLL's entry code (dll_entry.cc, linked into every
// DLL built from our Windows code) and the machine's loader (LoadLibraryA).
// Plain C linkage: the DLL finds these in the program that loads it.
#pragma once

#include "win32.h"

extern "C" {

// One per DLL, a static object of the DLL.
struct simwin_dll_module {
  HINSTANCE instance;  // also the HMODULE LoadLibraryA returns
  void* link_map;      // the dynamic linker's record of the shared object
  BOOL(WINAPI* entry)(HINSTANCE, DWORD, LPVOID);  // the DLL's DllMain
  int attached;        // DLL_PROCESS_ATTACH succeeded and no detach yet
};

// Called by the DLL's constructor. Nonzero: LoadLibraryA is loading it on
// this thread and runs the entry point itself; zero: the DLL was loaded with
// the program and attaches at once.
int simwin_dll_register(struct simwin_dll_module* module);
// Called by the DLL's destructor.
void simwin_dll_unregister(struct simwin_dll_module* module);

}  // extern "C"
