// What the pieces of the simulated machine share inside one process: the
// machine's root and its shared state on disk, the handle table, the waits,
// the per-thread state (last error, queued completion routines) and the path
// rules. Not for code outside sim/win32.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "machine.h"
#include "win32.h"

#include "dll_link.h"

namespace simwin {
namespace detail {

// Error codes the calls use that win32.h does not need to declare.
constexpr DWORD kErrorInvalidFunction = 1;
constexpr DWORD kErrorInvalidName = 123;
constexpr DWORD kErrorInvalidServiceControl = 1052;
constexpr DWORD kErrorDatabaseDoesNotExist = 1065;
constexpr DWORD kErrorNotLocked = 1071;
constexpr DWORD kErrorUnknownRevision = 1305;
constexpr DWORD kErrorInvalidSecurityDescr = 1338;
constexpr DWORD kErrorInvalidAcl = 1336;
constexpr DWORD kErrorInvalidSid = 1337;
constexpr DWORD kRpcServerUnavailable = 1722;
constexpr DWORD kStatusPending = 0x103;

// ---- the machine's shared state (one file in the root) -------------------------
struct SharedState {
  DWORD platform = VER_PLATFORM_WIN32_NT, major = 5, minor = 0;
  bool fail_version = false;
  bool fail_security = false;
  bool fail_mapping = false;
  bool fail_map_view = false;
  bool deny_service_manager = false;
  int64_t performance_frequency = 3579545;
  std::string module_path = "C:\\WINDOWS\\SYSTEM32\\ZARNPKT.DLL";
  int lock_busy = 0;
  bool database_locked = false;
  std::vector<ServiceConfig> services;
  std::map<std::string, DWORD> start_failures;  // upper-case service name -> error
  std::map<std::string, std::string> libraries;  // upper-case Windows path -> .so path
};

SharedState load_shared(const std::string& root);
// Read-modify-write under the machine's cross-process lock.
void update_shared(const std::string& root, const std::function<void(SharedState&)>& change);
// Runs `body` holding the machine's cross-process lock (flock on root/.lock).
void with_machine_lock(const std::string& root, const std::function<void()>& body);
ServiceConfig* find_service(SharedState& state, const std::string& name);

// This process's machine root; attaches to $TRUNXWIN_ROOT (or makes a
// throwaway machine) on first use.
std::string current_root();
std::string make_temp_root();  // mkdtemp under $TMPDIR or /tmp
void set_current_root(const std::string& root);
// Makes `root` this process's machine; returns the one before and whether it was a throwaway.
std::pair<std::string, bool> swap_root(const std::string& root, bool throwaway);
// Forgets the process's state of the machine at `root`: its handles (closed), DOS device names, calls.
void reset_process_machine_state(const std::string& root);
SharedState current_shared();

// The prefix of every POSIX shared memory object of the machine at `root`.
std::string shm_prefix(const std::string& root);
void remove_machine_shm(const std::string& root);
void write_default_machine(const std::string& root);

// ---- text ------------------------------------------------------------------------
std::string upper(std::string text);
bool iequals(const std::string& a, const std::string& b);
std::string hex(DWORD value);

// ---- objects and the process ----------------------------------------------------
// What a handle is. Kinds are told apart by this tag, not by RTTI: a DLL's
// private copy of this library has type information of its own.
enum class Kind { kEvent, kFile, kDevice, kMapping };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  std::string root;  // the machine the handle was opened on
  // CloseHandle: called once the handle is out of the table, without the process mutex held.
  virtual void closed() {}
};

struct Event : Object {
  static constexpr Kind kKind = Kind::kEvent;
  Event() : Object(kKind) {}
  bool manual = false;
  bool signaled = false;
};

struct Apc {
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  DWORD error, bytes;
  LPOVERLAPPED overlapped;
};

struct ApcQueue {
  std::deque<Apc> items;
};

struct ThreadState {
  DWORD last_error = 0;
  std::shared_ptr<ApcQueue> apcs = std::make_shared<ApcQueue>();
  bool loading_library = false;
  std::vector<simwin_dll_module*> loaded;  // DLLs whose constructors ran during LoadLibraryA
};

struct Section;  // mapping.cc

struct View {
  size_t length = 0;
  std::shared_ptr<Section> section;
};

struct LoadedModule {
  std::vector<void*> handles;  // one dlopen handle per LoadLibraryA not yet freed
  bool with_program = false;   // loaded with the program: never unloaded
  void* link_map = nullptr;
  std::vector<simwin_dll_module*> attached;  // the DLLs whose DllMain this load ran, in order
};

struct DeviceEntry {
  std::shared_ptr<Device> device;
  std::function<bool()> present;
};

struct DynamicDriver {
  std::shared_ptr<Device> device;
  int opens = 0;
};

}  // namespace detail

// A request a driver kept (device.h). Guarded by the process mutex.
struct PendingIo {
  IoRequest request;
  std::shared_ptr<detail::Event> event;  // signalled at completion (not for the Ex forms)
  LPOVERLAPPED_COMPLETION_ROUTINE routine = nullptr;
  std::shared_ptr<detail::ApcQueue> queue;  // the starting thread's
  bool done = false;
};

namespace detail {

struct Process {
  std::mutex mu;
  std::condition_variable cv;  // every change a wait can be waiting for
  std::map<uintptr_t, std::shared_ptr<Object>> handles;
  uintptr_t next_handle = 0x100;
  std::vector<std::string> calls;
  std::map<std::string, DeviceEntry> devices;         // upper-case name
  std::map<std::string, DynamicDriver> dynamic;       // upper-case file name
  std::map<std::string, std::vector<std::string>> dos_devices;  // upper-case name -> definitions, last on top
  std::map<LPOVERLAPPED, std::shared_ptr<PendingIo>> in_flight;
  std::string root;
  bool root_is_throwaway = false;
  std::map<const void*, View> views;               // MapViewOfFile
  unsigned next_unnamed_section = 0;
  std::set<const void*> service_handles, service_locks;
  std::map<HMODULE, LoadedModule> modules;
  pthread_key_t thread_key;  // the ThreadState of each thread

  Process();
};

// One per process, made on first use and never destroyed (DLL destructors
// call in after the program's own static objects are gone). A DLL may carry
// a copy of this library with its symbols made local; every copy still uses
// the program's instance, found through simwin_process_instance().
Process& process();
ThreadState& thread();

void set_error(DWORD code);
void record(std::string line);

HANDLE add_handle(std::shared_ptr<Object> object);
std::shared_ptr<Object> find_handle(HANDLE handle);
template <typename T>
std::shared_ptr<T> object_as(const std::shared_ptr<Object>& object) {
  if (!object || object->kind != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
template <typename T>
std::shared_ptr<T> find_handle_as(HANDLE handle) {
  std::shared_ptr<Object> object = find_handle(handle);
  if (!object || object->kind != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
// Closes every handle the process opened on the machine at `root` (the machine going away).
void close_machine_handles(const std::string& root);
void close_object(const std::shared_ptr<Object>& object);

// Waits for an event (null: for nothing but the timeout). Alertable waits run
// this thread's queued completion routines first.
DWORD wait_for(const std::shared_ptr<Event>& event, DWORD milliseconds, bool alertable);
void signal_event(const std::shared_ptr<Event>& event);
void queue_apc(const std::shared_ptr<ApcQueue>& queue, const Apc& apc);  // caller holds the process mutex

// ---- Windows paths on the machine's drives ----------------------------------------
struct WindowsPath {
  char drive = 'C';
  std::vector<std::string> parts;
};
std::optional<WindowsPath> parse_windows_path(const std::string& path);

struct ResolvedPath {
  std::string host;  // the host path (existing components with their names on disk)
  bool exists = false;
  bool parent_exists = false;
  std::string short_path;  // the 8.3 form when it exists
  std::string file_name;   // the last component as on disk (or as given)
};
ResolvedPath resolve_path(const std::string& root, const WindowsPath& path);
bool is_short_name(const std::string& name);

// The device registry entry for a name reached through "\\.\".
std::optional<DeviceEntry> find_device(const std::string& name);

}  // namespace detail
}  // namespace simwin
