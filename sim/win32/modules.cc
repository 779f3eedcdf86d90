// Libraries. A DLL built from our Windows code is a Linux shared object that
// links dll_entry.cc. LoadLibraryA takes a Linux path (anything with a '/') or
// a Windows name that Machine::add_library mapped to a shared object: the full
// Windows path, or (for a bare file name) any mapped path with that file
// name; ".DLL" is added to a name without an extension. It dlopens the object
// and runs the DllMain of every DLL the load brought in, dependencies first.
// A module handle is the object's load address, which is also the HINSTANCE
// its DllMain gets.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "internal.h"

namespace simwin::detail {
namespace {

using Loaded = LoadedModule;

std::map<HMODULE, Loaded>& loaded() { return process().modules; }

std::string file_part(const std::string& path) {
  size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string find_shared_object(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  std::string key = upper(name);
  if (file_part(key).find('.') == std::string::npos) key += ".DLL";
  SharedState state = current_shared();
  if (auto it = state.libraries.find(key); it != state.libraries.end()) return it->second;
  if (key.find_first_of("\\:") == std::string::npos) {
    for (const auto& [path, shared_object] : state.libraries) {
      if (file_part(path) == key) return shared_object;
    }
  }
  return "";
}

void detach_all(const std::vector<simwin_dll_module*>& modules) {
  for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
    simwin_dll_module* m = *it;
    if (m->attached) {
      m->attached = 0;
      m->entry(m->instance, DLL_PROCESS_DETACH, nullptr);
    }
  }
}

}  // namespace
}  // namespace simwin::detail

using namespace simwin::detail;

extern "C" {

int simwin_dll_register(simwin_dll_module* module) {
  ThreadState& t = thread();
  if (t.loading_library) {
    t.loaded.push_back(module);
    return 1;
  }
  std::lock_guard lock(process().mu);
  Loaded& entry = loaded()[module->instance];
  entry.with_program = true;
  entry.link_map = module->link_map;
  return 0;
}

void simwin_dll_unregister(simwin_dll_module* module) {
  std::lock_guard lock(process().mu);
  for (auto it = loaded().begin(); it != loaded().end();) {
    auto& attached = it->second.attached;
    attached.erase(std::remove(attached.begin(), attached.end(), module), attached.end());
    if (it->first == module->instance && it->second.with_program) {
      it = loaded().erase(it);
    } else {
      ++it;
    }
  }
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
  if (name == nullptr || *name == '\0') {
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string path = find_shared_object(name);
  if (path.empty()) {
    set_error(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ThreadState& t = thread();
  t.loaded.clear();
  t.loading_library = true;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  t.loading_library = false;
  std::vector<simwin_dll_module*> fresh;
  fresh.swap(t.loaded);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    set_error(why != nullptr && std::strstr(why, "undefined symbol") != nullptr ? ERROR_PROC_NOT_FOUND
                                                                               : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  struct link_map* map = nullptr;
  ::dlinfo(handle, RTLD_DI_LINKMAP, &map);
  auto module = reinterpret_cast<HMODULE>(map->l_addr);
  {
    std::lock_guard lock(process().mu);
    Loaded& entry = loaded()[module];
    bool first = entry.handles.empty() && !entry.with_program;
    entry.handles.push_back(handle);
    entry.link_map = map;
    if (!first) {
      set_error(ERROR_SUCCESS);
      return module;
    }
    entry.attached = fresh;
  }
  // Attach outside the lock: DllMain calls back into the machine.
  std::vector<simwin_dll_module*> done;
  for (simwin_dll_module* m : fresh) {
    if (m->entry(m->instance, DLL_PROCESS_ATTACH, nullptr)) {
      m->attached = 1;
      done.push_back(m);
      continue;
    }
    // Refused: Windows tells the DLL it is detached, unloads what this load
    // brought in and fails the call.
    m->entry(m->instance, DLL_PROCESS_DETACH, nullptr);
    detach_all(done);
    {
      std::lock_guard lock(process().mu);
      loaded().erase(module);
    }
    ::dlclose(handle);
    set_error(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  set_error(ERROR_SUCCESS);
  return module;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  void* handle = nullptr;
  std::vector<simwin_dll_module*> detach;
  {
    std::lock_guard lock(process().mu);
    auto it = loaded().find(module);
    if (it == loaded().end()) {
      set_error(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    if (it->second.handles.empty()) return TRUE;  // loaded with the program
    handle = it->second.handles.back();
    it->second.handles.pop_back();
    if (it->second.handles.empty() && !it->second.with_program) {
      detach = it->second.attached;
      loaded().erase(it);
    }
  }
  detach_all(detach);
  ::dlclose(handle);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
  if (reinterpret_cast<uintptr_t>(name) < 0x10000) {  // ordinals: none exported here
    set_error(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (module == nullptr) {
    void* symbol = ::dlsym(RTLD_DEFAULT, name);
    if (symbol == nullptr) set_error(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
  }
  void* handle = nullptr;
  void* map = nullptr;
  {
    std::lock_guard lock(process().mu);
    auto it = loaded().find(module);
    if (it == loaded().end()) {
      set_error(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    map = it->second.link_map;
    if (!it->second.handles.empty()) handle = it->second.handles.front();
  }
  bool borrowed = false;
  if (handle == nullptr) {
    handle = ::dlopen(static_cast<struct link_map*>(map)->l_name, RTLD_LAZY | RTLD_NOLOAD);
    borrowed = true;
  }
  void* symbol = handle != nullptr ? ::dlsym(handle, name) : nullptr;
  // Only the module's own exports, not its dependencies'.
  Dl_info info;
  void* owner = nullptr;
  if (symbol != nullptr && (::dladdr1(symbol, &info, &owner, RTLD_DL_LINKMAP) == 0 || owner != map)) symbol = nullptr;
  if (borrowed && handle != nullptr) ::dlclose(handle);
  if (symbol == nullptr) set_error(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(symbol);
}

}  // extern "C"
