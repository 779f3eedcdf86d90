// Every entry point of the machine in one table. The library's link options
// make the linker keep this function, so a program or DLL that links sim_win32
// gets every call of win32.h (and exports them, for DLLs loaded later), not
// only those it calls itself.
#include "dll_link.h"
#include "win32.h"

extern "C" {

// The C linkage of the enclosing block keeps this name unmangled, so a linker option can spell it
// as it stands here.
const void* const* simwin_entry_points(void);

const void* const* simwin_entry_points(void) {
  // Taking a function's address makes this object file refer to its symbol, and the linker must
  // then bring in the definition, even from a static library where unreferenced members are left
  // out. A call added to win32.h needs its own line here; otherwise its presence depends on
  // something else referring to it. The last two entries are not Windows calls: they are the pair
  // declared in dll_link.h, which a DLL's constructor and destructor look for in the program that
  // loads them.
  static const void* const table[] = {
      reinterpret_cast<const void*>(&GetLastError),
      reinterpret_cast<const void*>(&SetLastError),
      reinterpret_cast<const void*>(&Sleep),
      reinterpret_cast<const void*>(&SleepEx),
      reinterpret_cast<const void*>(&QueryPerformanceFrequency),
      reinterpret_cast<const void*>(&GetVersionExA),
      reinterpret_cast<const void*>(&CloseHandle),
      reinterpret_cast<const void*>(&CreateFileA),
      reinterpret_cast<const void*>(&DeviceIoControl),
      reinterpret_cast<const void*>(&ReadFile),
      reinterpret_cast<const void*>(&ReadFileEx),
      reinterpret_cast<const void*>(&WriteFile),
      reinterpret_cast<const void*>(&WriteFileEx),
      reinterpret_cast<const void*>(&GetOverlappedResult),
      reinterpret_cast<const void*>(&QueryDosDeviceA),
      reinterpret_cast<const void*>(&DefineDosDeviceA),
      reinterpret_cast<const void*>(&CreateEventA),
      reinterpret_cast<const void*>(&SetEvent),
      reinterpret_cast<const void*>(&ResetEvent),
      reinterpret_cast<const void*>(&WaitForSingleObject),
      reinterpret_cast<const void*>(&WaitForSingleObjectEx),
      reinterpret_cast<const void*>(&CreateFileMappingA),
      reinterpret_cast<const void*>(&MapViewOfFile),
      reinterpret_cast<const void*>(&UnmapViewOfFile),
      reinterpret_cast<const void*>(&InterlockedIncrement),
      reinterpret_cast<const void*>(&InterlockedDecrement),
      reinterpret_cast<const void*>(&LocalAlloc),
      reinterpret_cast<const void*>(&LocalFree),
      reinterpret_cast<const void*>(&InitializeSecurityDescriptor),
      reinterpret_cast<const void*>(&SetSecurityDescriptorDacl),
      reinterpret_cast<const void*>(&AllocateAndInitializeSid),
      reinterpret_cast<const void*>(&FreeSid),
      reinterpret_cast<const void*>(&GetLengthSid),
      reinterpret_cast<const void*>(&InitializeAcl),
      reinterpret_cast<const void*>(&AddAccessAllowedAce),
      reinterpret_cast<const void*>(&LoadLibraryA),
      reinterpret_cast<const void*>(&FreeLibrary),
      reinterpret_cast<const void*>(&GetProcAddress),
      reinterpret_cast<const void*>(&GetModuleFileNameA),
      reinterpret_cast<const void*>(&GetShortPathNameA),
      reinterpret_cast<const void*>(&OpenSCManagerA),
      reinterpret_cast<const void*>(&OpenServiceA),
      reinterpret_cast<const void*>(&CreateServiceA),
      reinterpret_cast<const void*>(&StartServiceA),
      reinterpret_cast<const void*>(&ControlService),
      reinterpret_cast<const void*>(&QueryServiceConfigA),
      reinterpret_cast<const void*>(&LockServiceDatabase),
      reinterpret_cast<const void*>(&UnlockServiceDatabase),
      reinterpret_cast<const void*>(&CloseServiceHandle),
      reinterpret_cast<const void*>(&simwin_dll_register),
      reinterpret_cast<const void*>(&simwin_dll_unregister),
  };
  // The table has static storage, so the pointer stays valid after the return. It carries neither
  // a count nor a null at the end, so a caller cannot learn its length from the pointer. Nothing
  // in this function calls the entries; naming them is what counts, and their order has no effect
  // on that.
  return table;
}

}  // extern "C"
