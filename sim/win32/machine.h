// The simulated Windows machine behind windows/win32/win32.h, for tests and
// for programs run by hand.
//
// A machine lives in a root directory: its drives (root/C/..., so "C:\ZARN\X"
// is root/C/ZARN/X), its service control manager and other shared state.
// Every process that names the same root (environment variable
// TRUNXWIN_ROOT) sees the same machine: named file mappings are POSIX shared
// memory named after the root, so two real processes share one section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32.h"

namespace simwin {

// The `{}` initializers let tests name only the fields they care about.
struct ServiceConfig {
  std::string name{};
  std::string display_name{};
  DWORD type = SERVICE_KERNEL_DRIVER;
  DWORD start_type = SERVICE_DEMAND_START;
  DWORD error_control = SERVICE_ERROR_NORMAL;
  std::string binary_path{};
  std::string load_order_group{};
  DWORD state = SERVICE_STOPPED;
};

// A test's machine: made fresh in a temporary root, which becomes this
// process's machine and is exported in TRUNXWIN_ROOT for child processes.
// Removed (with its shared memory) by the destructor.
class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const std::string& root() const;

  // GetVersionExA's answer; by default NT 5.0.
  void set_version(DWORD platform_id, DWORD major, DWORD minor);
  void fail_version(bool fail);

  // A file on the machine's drives, e.g. "C:\\Program Files\\Zarn\\ZARNPKT3.VXD".
  void add_file(const std::string& windows_path, const std::string& contents = "");
  bool file_exists(const std::string& windows_path) const;
  // What GetModuleFileNameA reports for every module (the library's own file).
  void set_module_path(const std::string& windows_path);

  // Service control manager.
  void add_service(const ServiceConfig& service);
  std::optional<ServiceConfig> service(const std::string& name) const;
  void set_service_state(const std::string& name, DWORD state);
  // LockServiceDatabase fails this many times (ERROR_SERVICE_DATABASE_LOCKED) before granting.
  void lock_database_busy(int attempts);
  // Security-descriptor calls (InitializeSecurityDescriptor and the SID/ACL calls) fail.
  void fail_security(bool fail);

  // Every platform call the code under test made, one line each, e.g.
  // "CreateFileA \\.\ZARNPKT4 access=c0000000 share=0 disposition=3 flags=60000080",
  // "CreateServiceA ZARNPKT4 ...", "StartServiceA ZARNPKT4", "Sleep 100".
  std::vector<std::string> calls() const;
  void clear_calls();

  // ---- more knobs and views of the machine ----
  // CreateFileMappingA fails (ERROR_ACCESS_DENIED); MapViewOfFile fails (ERROR_NOT_ENOUGH_MEMORY).
  void fail_mapping(bool fail);
  void fail_map_view(bool fail);
  // QueryPerformanceFrequency's answer; by default 3579545.
  void set_performance_frequency(int64_t ticks_per_second);
  // StartServiceA of this service fails with `error` (ERROR_SUCCESS: starts again).
  void fail_service_start(const std::string& name, DWORD error);
  // OpenSCManagerA fails with ERROR_ACCESS_DENIED, as for a user without rights.
  void deny_service_manager(bool deny);
  // Whether a LockServiceDatabase lock is held.
  bool database_locked() const;
  // LoadLibraryA(windows_path), or LoadLibraryA of its file name alone, loads
  // the shared object at `shared_object` (a Linux path). Also puts an empty
  // file at windows_path on the machine's drive when it names a drive.
  void add_library(const std::string& windows_path, const std::string& shared_object);
  // Where a file of the machine's drives lives on the host, and its contents
  // (nullopt when it does not exist).
  std::string host_path(const std::string& windows_path) const;
  std::optional<std::string> file_contents(const std::string& windows_path) const;

 private:
  std::string root_;
  std::string previous_root_;  // the machine this process had before
  bool previous_throwaway_ = false;
  std::optional<std::string> previous_env_;
};

}  // namespace simwin
