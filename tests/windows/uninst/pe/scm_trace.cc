/*
 * Redirects a module's service manager imports to wrappers that call the real function and then
 * add a line to a shared list. The constructor saves the address found in each import slot before
 * writing the wrapper there, and the destructor puts it back. Handles get a name when they are
 * opened or created, so later lines can tell which service was meant. The list, the names and the
 * saved addresses are process-wide, so two traces must not overlap and the traced calls must not
 * run at the same time.
 */
#include "scm_trace.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace zarnutest {
namespace {

std::vector<std::string> g_calls;
// An entry lives from the open or create call until the handle is closed.
std::map<SC_HANDLE, std::string> g_names;

// Upper case without prefix or padding: SC_MANAGER_ALL_ACCESS gives "F003F" and 0 gives "0".
std::string hex(DWORD value) {
  char text[16];
  snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(value));
  return text;
}
// Takes the error from the thread itself, so it has to run while the failed call's error is still
// the current one.
std::string outcome(bool ok) { return ok ? "ok" : "error " + std::to_string(GetLastError()); }
// A handle that was not obtained through the trace has no entry and appears as "?".
std::string name_of(SC_HANDLE handle) {
  auto found = g_names.find(handle);
  return found == g_names.end() ? "?" : found->second;
}
std::string text(const char* s) { return s == nullptr ? "(null)" : s; }

decltype(&OpenSCManagerA) real_open_manager;
decltype(&CreateServiceA) real_create;
decltype(&OpenServiceA) real_open;
decltype(&StartServiceA) real_start;
decltype(&ControlService) real_control;
decltype(&DeleteService) real_delete;
decltype(&CloseServiceHandle) real_close;

SC_HANDLE WINAPI TracedOpenManager(LPCSTR machine, LPCSTR database, DWORD access) {
  SC_HANDLE h = real_open_manager(machine, database, access);
  // Saved at once and put back at the end, because the map and string work in between may change
  // the thread's error. The traced module thus sees what the real call left, such as 1073 for a
  // service that exists; the other wrappers do the same.
  const DWORD error = GetLastError();
  if (h != nullptr) g_names[h] = "manager";
  g_calls.push_back("OpenSCManagerA " + hex(access) + " " + outcome(h != nullptr));
  SetLastError(error);
  return h;
}

SC_HANDLE WINAPI TracedCreate(SC_HANDLE manager, LPCSTR name, LPCSTR display, DWORD access, DWORD type, DWORD start,
                              DWORD error_control, LPCSTR path, LPCSTR group, LPDWORD tag, LPCSTR dependencies,
                              LPCSTR account, LPCSTR password) {
  SC_HANDLE h = real_create(manager, name, display, access, type, start, error_control, path, group, tag,
                            dependencies, account, password);
  const DWORD error = GetLastError();
  if (h != nullptr) g_names[h] = text(name);
  std::string line = "CreateServiceA " + text(name) + " " + text(display) + " " + hex(access) + " " + hex(type) + " " +
                     hex(start) + " " + hex(error_control) + " " + text(path);
  // The optional arguments are only flagged, not spelled out, so a line expected without them does
  // not match when one was passed.
  if (group != nullptr || tag != nullptr || dependencies != nullptr || account != nullptr || password != nullptr) {
    line += " with more";
  }
  g_calls.push_back(line + " " + outcome(h != nullptr));
  SetLastError(error);
  return h;
}

SC_HANDLE WINAPI TracedOpen(SC_HANDLE manager, LPCSTR name, DWORD access) {
  SC_HANDLE h = real_open(manager, name, access);
  const DWORD error = GetLastError();
  if (h != nullptr) g_names[h] = text(name);
  g_calls.push_back("OpenServiceA " + text(name) + " " + hex(access) + " " + outcome(h != nullptr));
  SetLastError(error);
  return h;
}

BOOL WINAPI TracedStart(SC_HANDLE service, DWORD argc, LPCSTR* argv) {
  BOOL ok = real_start(service, argc, argv);
  const DWORD error = GetLastError();
  g_calls.push_back("StartServiceA " + name_of(service) + " " + outcome(ok));
  SetLastError(error);
  return ok;
}

BOOL WINAPI TracedControl(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  BOOL ok = real_control(service, control, status);
  const DWORD error = GetLastError();
  g_calls.push_back("ControlService " + name_of(service) + " " + hex(control) + " " + outcome(ok));
  SetLastError(error);
  return ok;
}

BOOL WINAPI TracedDelete(SC_HANDLE service) {
  BOOL ok = real_delete(service);
  const DWORD error = GetLastError();
  g_calls.push_back("DeleteService " + name_of(service) + " " + outcome(ok));
  SetLastError(error);
  return ok;
}

BOOL WINAPI TracedClose(SC_HANDLE handle) {
  // The name is looked up before its entry is erased, and the entry goes before the real close,
  // since Windows may give the same handle value to a later open.
  const std::string name = name_of(handle);
  g_names.erase(handle);
  BOOL ok = real_close(handle);
  const DWORD error = GetLastError();
  g_calls.push_back("CloseServiceHandle " + name);
  SetLastError(error);
  return ok;
}

// The real member points to the variable that holds the saved address, so the table can be
// constant while the addresses are filled in at run time.
struct Hook {
  const char* name;
  void* traced;
  void** real;
};

const Hook kHooks[] = {
    {"OpenSCManagerA", reinterpret_cast<void*>(TracedOpenManager), reinterpret_cast<void**>(&real_open_manager)},
    {"CreateServiceA", reinterpret_cast<void*>(TracedCreate), reinterpret_cast<void**>(&real_create)},
    {"OpenServiceA", reinterpret_cast<void*>(TracedOpen), reinterpret_cast<void**>(&real_open)},
    {"StartServiceA", reinterpret_cast<void*>(TracedStart), reinterpret_cast<void**>(&real_start)},
    {"ControlService", reinterpret_cast<void*>(TracedControl), reinterpret_cast<void**>(&real_control)},
    {"DeleteService", reinterpret_cast<void*>(TracedDelete), reinterpret_cast<void**>(&real_delete)},
    {"CloseServiceHandle", reinterpret_cast<void*>(TracedClose), reinterpret_cast<void**>(&real_close)},
};

// Import slots may lie in read-only pages, so the page is made writable for the one store and then
// given its former protection again.
void set_slot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD old = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, old, &old);
}

// Calls `visit(hook, slot)` for every import slot of `module` that names a hooked function.
template <typename Visit>
int for_each_slot(HMODULE module, Visit visit) {
  auto* base = reinterpret_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int found = 0;
  if (imports.VirtualAddress == 0) return 0;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    // The loader overwrites the FirstThunk table with addresses, while the names stay readable in
    // OriginalFirstThunk; the two run in step, so one index serves both.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const Hook& hook : kHooks) {
        // Only the function's name is compared, not the DLL it comes from, so the hook works
        // whichever DLL the module imports it through.
        if (strcmp(reinterpret_cast<const char*>(by_name->Name), hook.name) != 0) continue;
        visit(hook, reinterpret_cast<ULONG_PTR*>(&slots->u1.Function));
        ++found;
      }
    }
  }
  return found;
}

}  // namespace

ScmTrace::ScmTrace(HMODULE module) : module_(module) {
  g_calls.clear();
  g_names.clear();
  // The real address is saved before the slot changes, because from then on a call lands in the
  // wrapper, which needs it.
  hooked_ = for_each_slot(module_, [](const Hook& hook, ULONG_PTR* slot) {
    *hook.real = reinterpret_cast<void*>(*slot);
    set_slot(slot, reinterpret_cast<ULONG_PTR>(hook.traced));
  });
}

// Walks the module's headers again, so the module must still be loaded when the trace ends.
ScmTrace::~ScmTrace() {
  for_each_slot(module_, [](const Hook& hook, ULONG_PTR* slot) {
    set_slot(slot, reinterpret_cast<ULONG_PTR>(*hook.real));
  });
}

const std::vector<std::string>& ScmTrace::calls() const { return g_calls; }

size_t ScmTrace::count(const std::string& line) const {
  size_t n = 0;
  for (const std::string& call : g_calls) n += call == line;
  return n;
}

}  // namespace zarnutest
