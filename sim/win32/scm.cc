// The service control manager: services and the database lock live in the
// machine's shared state, handles in the process. Every call is recorded.
#include <cstring>
#include <set>

#include "internal.h"

using namespace simwin;
using namespace simwin::detail;

// Plays the service control manager on top of the shared state file. A typical call records
// itself, checks its handle with lookup and the handle's rights with allowed, then reads a
// snapshot through current_shared or makes its change inside update_shared. A handle carries a
// service's name and not a pointer to its ServiceConfig, so each use finds the service again in
// freshly read state. Rights are settled when a handle is made and only compared afterwards. The
// process mutex and the machine lock are taken one after the other, not one inside the other.
struct SC_HANDLE__ {
  bool manager = false;
  std::string name;  // a service's name as created
  DWORD access = 0;  // generic rights mapped to specific ones
};

namespace {

constexpr DWORD kErrorServiceDisabled = 1058;
constexpr DWORD kServiceAcceptStop = 0x1;
constexpr DWORD kScManagerEnumerate = 0x0004, kScManagerQueryLock = 0x0010, kScManagerModifyBoot = 0x0020;
constexpr DWORD kServiceChangeConfig = 0x0002, kServiceEnumerateDependents = 0x0008, kServicePause = 0x0040,
                kServiceInterrogate = 0x0080, kServiceUserControl = 0x0100;
// The four generic bits are taken out of a requested mask before the specific rights are added, so
// they do not show up in a handle's access.
constexpr DWORD kGenericMask = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// Remembers which machine was locked, so that UnlockServiceDatabase clears the flag there even if
// the process has moved to another root since.
struct ScLock {
  std::string root;
};

std::set<const void*>& live() { return process().service_handles; }  // service and manager handles
std::set<const void*>& live_locks() { return process().service_locks; }

// Each generic bit adds its own set of specific rights, and specific bits in the request pass
// through. GENERIC_READ, for example, becomes 0x4 | 0x10 = 0x14 plus the connect right, which is
// added to whatever was asked for.
DWORD map_manager_access(DWORD access) {
  DWORD out = access & ~kGenericMask;
  if (access & GENERIC_READ) out |= kScManagerEnumerate | kScManagerQueryLock;
  if (access & GENERIC_WRITE) out |= SC_MANAGER_CREATE_SERVICE | kScManagerModifyBoot;
  if (access & GENERIC_EXECUTE) out |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
  if (access & GENERIC_ALL) out |= SC_MANAGER_ALL_ACCESS;
  return out | SC_MANAGER_CONNECT;
}

// Works like map_manager_access, but adds no right of its own: a request of 0 gives a handle on
// which allowed refuses every operation that needs a right.
DWORD map_service_access(DWORD access) {
  DWORD out = access & ~kGenericMask;
  if (access & GENERIC_READ) {
    out |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | kServiceInterrogate | kServiceEnumerateDependents;
  }
  if (access & GENERIC_WRITE) out |= kServiceChangeConfig;
  if (access & GENERIC_EXECUTE) out |= SERVICE_START | SERVICE_STOP | kServicePause | kServiceUserControl;
  if (access & GENERIC_ALL) out |= SERVICE_ALL_ACCESS;
  return out;
}

// The new handle belongs to the live set until CloseServiceHandle takes it out and deletes it. The
// mutex is taken here, so a caller must not hold it already.
SC_HANDLE make_handle(bool manager, const std::string& name, DWORD access) {
  auto* handle = new SC_HANDLE__{manager, name, access};
  std::lock_guard lock(process().mu);
  live().insert(handle);
  return handle;
}

// The handle if it is a live one of the wanted kind, else null with the error set.
SC_HANDLE__* lookup(SC_HANDLE handle, bool manager) {
  std::lock_guard lock(process().mu);
  // Membership in the set is tested before the handle is dereferenced, since a closed or made-up
  // handle may point at freed memory. A service handle passed where a manager is wanted, or the
  // reverse, counts as invalid.
  if (handle == nullptr || live().count(handle) == 0 || handle->manager != manager) {
    set_error(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return handle;
}

std::string text(LPCSTR s) { return s == nullptr ? "" : s; }

bool allowed(const SC_HANDLE__* handle, DWORD needed) {
  // Every bit in needed has to be there; having some of them is not enough.
  if ((handle->access & needed) == needed) return true;
  set_error(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace

extern "C" {

SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access) {
  record("OpenSCManagerA access=" + hex(access));
  // Null and an empty string both mean this machine; any other name, even the machine's own, fails
  // as an unreachable server.
  if (machine != nullptr && *machine != '\0') {
    set_error(kRpcServerUnavailable);
    return nullptr;
  }
  // A null database name selects the default one. The comparison is case-sensitive, unlike the one
  // for service names.
  if (database != nullptr && std::strcmp(database, "ServicesActive") != 0) {
    set_error(kErrorDatabaseDoesNotExist);
    return nullptr;
  }
  if (current_shared().deny_service_manager) {
    set_error(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  set_error(ERROR_SUCCESS);
  return make_handle(true, "", map_manager_access(access));
}

SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access) {
  record("OpenServiceA " + text(name) + " access=" + hex(access));
  if (lookup(manager, true) == nullptr) return nullptr;
  if (name == nullptr || *name == '\0') {
    set_error(kErrorInvalidName);
    return nullptr;
  }
  // The snapshot needs a name of its own because find_service returns a pointer into it.
  SharedState state = current_shared();
  ServiceConfig* config = find_service(state, name);
  if (config == nullptr) {
    set_error(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  set_error(ERROR_SUCCESS);
  // The handle takes the stored spelling, not the caller's, so later records show the name as the
  // service was created.
  return make_handle(false, config->name, map_service_access(access));
}

SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access, DWORD type,
                                DWORD start_type, DWORD error_control, LPCSTR binary_path, LPCSTR load_order_group,
                                LPDWORD, LPCSTR, LPCSTR, LPCSTR) {
  record("CreateServiceA " + text(name) + " display=" + text(display_name) + " access=" + hex(access) +
         " type=" + std::to_string(type) + " start=" + std::to_string(start_type) +
         " error=" + std::to_string(error_control) + " path=" + text(binary_path) + " group=" + text(load_order_group));
  SC_HANDLE__* m = lookup(manager, true);
  // The right to create has to have been requested when the manager was opened: a handle opened
  // with GENERIC_READ alone fails here with access denied.
  if (m == nullptr || !allowed(m, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (name == nullptr || *name == '\0') {
    set_error(kErrorInvalidName);
    return nullptr;
  }
  if (binary_path == nullptr || *binary_path == '\0' ||
      (type != SERVICE_KERNEL_DRIVER && type != SERVICE_WIN32_OWN_PROCESS) || start_type > SERVICE_DISABLED) {
    set_error(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool exists = false;
  // The search and the insertion share one update, so two processes creating the same name cannot
  // both succeed. Names are compared without regard to case.
  update_shared(current_root(), [&](SharedState& state) {
    if (find_service(state, name) != nullptr) {
      exists = true;
      return;
    }
    ServiceConfig config;
    config.name = name;
    // Only a null display name falls back to the service name; an empty one is kept as given.
    config.display_name = display_name != nullptr ? display_name : name;
    config.type = type;
    config.start_type = start_type;
    config.error_control = error_control;
    config.binary_path = binary_path;
    config.load_order_group = text(load_order_group);
    config.state = SERVICE_STOPPED;
    state.services.push_back(config);
  });
  if (exists) {
    set_error(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  set_error(ERROR_SUCCESS);
  return make_handle(false, name, map_service_access(access));
}

BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD, LPCSTR*) {
  SC_HANDLE__* s = lookup(service, false);
  // The lookup comes first because the record needs the service's name; a bad handle is recorded
  // as "?".
  record("StartServiceA " + (s != nullptr ? s->name : std::string("?")));
  if (s == nullptr || !allowed(s, SERVICE_START)) return FALSE;
  DWORD error = ERROR_SUCCESS;
  // The order of the tests decides which error wins: a running service reports that it already
  // runs even if it is disabled, and a disabled one does not reach the configured failures. A
  // start takes effect at once, with no pending state between.
  update_shared(current_root(), [&](SharedState& state) {
    ServiceConfig* config = find_service(state, s->name);
    if (config == nullptr) {
      error = ERROR_SERVICE_DOES_NOT_EXIST;
    } else if (config->state == SERVICE_RUNNING) {
      error = ERROR_SERVICE_ALREADY_RUNNING;
    } else if (config->start_type == SERVICE_DISABLED) {
      // start_failures is searched by the upper-cased name, so an entry has to be stored in upper
      // case to be found.
      error = kErrorServiceDisabled;
    } else if (auto it = state.start_failures.find(upper(config->name)); it != state.start_failures.end()) {
      error = it->second;
    } else {
      config->state = SERVICE_RUNNING;
    }
  });
  set_error(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  SC_HANDLE__* s = lookup(service, false);
  record("ControlService " + (s != nullptr ? s->name : std::string("?")) + " " + std::to_string(control));
  if (s == nullptr) return FALSE;
  // Stop is the only control handled. Any other code is refused before the rights are looked at,
  // so it gives the same error whatever the handle's access.
  if (control != SERVICE_CONTROL_STOP) {
    set_error(kErrorInvalidServiceControl);
    return FALSE;
  }
  if (!allowed(s, SERVICE_STOP)) return FALSE;
  DWORD error = ERROR_SUCCESS;
  ServiceConfig now;
  update_shared(current_root(), [&](SharedState& state) {
    ServiceConfig* config = find_service(state, s->name);
    if (config == nullptr) {
      error = ERROR_SERVICE_DOES_NOT_EXIST;
      return;
    }
    if (config->state != SERVICE_RUNNING) {
      error = ERROR_SERVICE_NOT_ACTIVE;
    } else {
      config->state = SERVICE_STOPPED;
    }
    // The copy is needed because config points into state that is gone once the update returns. It
    // is made for a service that was not running too, so the caller gets a status along with that
    // error.
    now = *config;
  });
  if (status != nullptr && error != ERROR_SERVICE_DOES_NOT_EXIST) {
    *status = SERVICE_STATUS{};
    status->dwServiceType = now.type;
    status->dwCurrentState = now.state;
    status->dwControlsAccepted = now.state == SERVICE_RUNNING ? kServiceAcceptStop : 0;
  }
  set_error(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL WINAPI QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD size, LPDWORD needed) {
  SC_HANDLE__* s = lookup(service, false);
  record("QueryServiceConfigA " + (s != nullptr ? s->name : std::string("?")));
  if (s == nullptr || !allowed(s, SERVICE_QUERY_CONFIG)) return FALSE;
  if (needed == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SharedState state = current_shared();
  ServiceConfig* c = find_service(state, s->name);
  if (c == nullptr) {
    set_error(ERROR_SERVICE_DOES_NOT_EXIST);
    return FALSE;
  }
  // The strings follow the fixed part: path, group, dependencies (a list
  // ending in an empty string), account, display name.
  const std::string path = c->binary_path, group = c->load_order_group, account, display = c->display_name;
  // This sum has to match the put calls below, terminators included: a 10-character path takes 11
  // bytes, and the dependency list takes 2. A string added to one must be added to the other, or
  // put writes past the size that was checked.
  DWORD total = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGA) + path.size() + 1 + group.size() + 1 + 2 +
                                   account.size() + 1 + display.size() + 1);
  *needed = total;
  // The needed size has been stored by now, so a caller can pass a null buffer first, read the
  // size and call again.
  if (config == nullptr || size < total) {
    set_error(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  char* next = reinterpret_cast<char*>(config) + sizeof(QUERY_SERVICE_CONFIGA);
  // Copies a value to the next free byte, adds its zero bytes and returns where it starts. The
  // returned pointers lead into the caller's own buffer, so they last as long as that buffer does.
  auto put = [&](const std::string& value, size_t terminators) {
    char* at = next;
    std::memcpy(at, value.data(), value.size());
    std::memset(at + value.size(), 0, terminators);
    next += value.size() + terminators;
    return at;
  };
  config->dwServiceType = c->type;
  config->dwStartType = c->start_type;
  config->dwErrorControl = c->error_control;
  config->dwTagId = 0;
  config->lpBinaryPathName = put(path, 1);
  config->lpLoadOrderGroup = put(group, 1);
  config->lpDependencies = put("", 2);
  config->lpServiceStartName = put(account, 1);
  config->lpDisplayName = put(display, 1);
  set_error(ERROR_SUCCESS);
  return TRUE;
}

SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE manager) {
  record("LockServiceDatabase");
  SC_HANDLE__* m = lookup(manager, true);
  if (m == nullptr || !allowed(m, SC_MANAGER_LOCK)) return nullptr;
  bool locked = false;
  // The root is read once, so that the machine whose flag is set is also the one stored in the
  // ScLock.
  std::string root = current_root();
  update_shared(root, [&](SharedState& state) {
    // lock_busy counts attempts still to be refused. With a value of 2 the first two calls fail as
    // locked and the third can take the lock.
    if (state.lock_busy > 0) {
      --state.lock_busy;
      locked = true;
    } else if (state.database_locked) {
      locked = true;
    } else {
      state.database_locked = true;
    }
  });
  if (locked) {
    set_error(ERROR_SERVICE_DATABASE_LOCKED);
    return nullptr;
  }
  auto* lock = new ScLock{root};
  std::lock_guard guard(process().mu);
  live_locks().insert(lock);
  set_error(ERROR_SUCCESS);
  return lock;
}

BOOL WINAPI UnlockServiceDatabase(SC_LOCK lock) {
  record("UnlockServiceDatabase");
  {
    std::lock_guard guard(process().mu);
    // Erasing from the set is both the check and the claim: of two calls with the same lock only
    // one gets past here, so it is freed once.
    if (lock == nullptr || live_locks().erase(lock) == 0) {
      set_error(kErrorNotLocked);
      return FALSE;
    }
  }
  auto* l = static_cast<ScLock*>(lock);
  update_shared(l->root, [](SharedState& state) { state.database_locked = false; });
  delete l;
  return TRUE;
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE handle) {
  // Takes ownership under the mutex, but the handle is freed only on return, so its name can still
  // be recorded.
  std::unique_ptr<SC_HANDLE__> owned;
  {
    std::lock_guard guard(process().mu);
    if (handle != nullptr && live().count(handle) != 0) {
      live().erase(handle);
      owned.reset(handle);
    }
  }
  // This has to come after the block above, because record takes the same mutex.
  record("CloseServiceHandle " + (owned ? (owned->manager ? std::string("SCManager") : owned->name) : "?"));
  if (!owned) {
    set_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
