// The test fixture's side of the machine (machine.h).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "internal.h"

namespace simwin {

using namespace detail;

namespace {

// Turns a Windows path into its place under the root. Text that does not parse, or that names only
// a drive and so has no parts, throws; a path to a missing file does not, and callers read that
// from the result's exists.
ResolvedPath resolve_or_throw(const std::string& root, const std::string& windows_path) {
  std::optional<WindowsPath> path = parse_windows_path(windows_path);
  if (!path || path->parts.empty()) throw std::invalid_argument("sim_win32: not a file path: " + windows_path);
  return resolve_path(root, *path);
}

}  // namespace

Machine::Machine() {
  root_ = make_temp_root();
  write_default_machine(root_);
  // Copied before setenv below, which may invalidate the string getenv returned. An unset variable
  // leaves the optional empty, so the destructor can tell unset from set to an empty value.
  if (const char* env = std::getenv("TRUNXWIN_ROOT")) previous_env_ = env;
  ::setenv("TRUNXWIN_ROOT", root_.c_str(), 1);
  // The returned pair is kept so that the destructor can hand it back to swap_root.
  auto [previous, throwaway] = swap_root(root_, false);
  previous_root_ = previous;
  previous_throwaway_ = throwaway;
  // These two lists live in the process, not under the root, so entries from an earlier Machine
  // would otherwise still be there.
  Process& p = process();
  std::lock_guard lock(p.mu);
  p.calls.clear();
  p.dos_devices.clear();
}

// Puts back what the constructor replaced. Machines that overlap must be destroyed in reverse
// order of making, because each restores the root and environment it found.
Machine::~Machine() {
  reset_process_machine_state(root_);
  // Shared memory objects lie outside the root directory, so remove_all would not take them.
  remove_machine_shm(root_);
  // Selects the overload that reports errors instead of throwing, since an exception leaving a
  // destructor ends the program.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
  if (previous_env_) {
    ::setenv("TRUNXWIN_ROOT", previous_env_->c_str(), 1);
  } else {
    ::unsetenv("TRUNXWIN_ROOT");
  }
  swap_root(previous_root_, previous_throwaway_);
}

const std::string& Machine::root() const { return root_; }

void Machine::set_version(DWORD platform_id, DWORD major, DWORD minor) {
  update_shared(root_, [&](SharedState& s) {
    s.platform = platform_id;
    s.major = major;
    s.minor = minor;
  });
}

void Machine::fail_version(bool fail) {
  update_shared(root_, [&](SharedState& s) { s.fail_version = fail; });
}

void Machine::add_file(const std::string& windows_path, const std::string& contents) {
  std::optional<WindowsPath> path = parse_windows_path(windows_path);
  if (!path || path->parts.empty()) throw std::invalid_argument("sim_win32: not a file path: " + windows_path);
  // Directories on the way are found case-insensitively or made.
  WindowsPath prefix{path->drive, {}};
  // Stops before the last part, the file name. For C:\ZARN\SUB\X.SYS it resolves C:\ZARN, then
  // C:\ZARN\SUB, making each one that is missing before going deeper.
  for (size_t i = 0; i + 1 < path->parts.size(); ++i) {
    prefix.parts.push_back(path->parts[i]);
    ResolvedPath dir = resolve_path(root_, prefix);
    if (!dir.exists) std::filesystem::create_directories(dir.host);
  }
  // Resolved only now, so that it goes through the directories found or made above. An existing
  // file is truncated.
  ResolvedPath file = resolve_path(root_, *path);
  std::ofstream out(file.host, std::ios::binary | std::ios::trunc);
  out << contents;
  // Flushing brings out buffered write errors here; a failed open also ends up here, because the
  // stream is already in a failed state.
  if (!out.flush()) throw std::runtime_error("sim_win32: cannot write " + file.host);
}

bool Machine::file_exists(const std::string& windows_path) const {
  return resolve_or_throw(root_, windows_path).exists;
}

void Machine::set_module_path(const std::string& windows_path) {
  update_shared(root_, [&](SharedState& s) { s.module_path = windows_path; });
}

void Machine::add_service(const ServiceConfig& service) {
  update_shared(root_, [&](SharedState& s) {
    // A service with the same name is replaced whole, its state included, so adding it twice
    // leaves one entry.
    if (ServiceConfig* existing = find_service(s, service.name)) {
      *existing = service;
    } else {
      s.services.push_back(service);
    }
  });
}

std::optional<ServiceConfig> Machine::service(const std::string& name) const {
  // The found pointer refers to this local snapshot, so the result is returned by value and later
  // changes to the machine do not show in it.
  SharedState s = load_shared(root_);
  ServiceConfig* found = find_service(s, name);
  if (found == nullptr) return std::nullopt;
  return *found;
}

void Machine::set_service_state(const std::string& name, DWORD state) {
  update_shared(root_, [&](SharedState& s) {
    ServiceConfig* found = find_service(s, name);
    // An unknown name throws rather than adding a service, so a misspelled name in a test shows up
    // at once.
    if (found == nullptr) throw std::invalid_argument("sim_win32: no service " + name);
    found->state = state;
  });
}

void Machine::lock_database_busy(int attempts) {
  update_shared(root_, [&](SharedState& s) { s.lock_busy = attempts; });
}

void Machine::fail_security(bool fail) {
  update_shared(root_, [&](SharedState& s) { s.fail_security = fail; });
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<std::string> Machine::calls() const {
  Process& p = process();
  std::lock_guard lock(p.mu);
  return p.calls;
}

void Machine::clear_calls() {
  Process& p = process();
  std::lock_guard lock(p.mu);
  p.calls.clear();
}

void Machine::fail_mapping(bool fail) {
  update_shared(root_, [&](SharedState& s) { s.fail_mapping = fail; });
}

void Machine::fail_map_view(bool fail) {
  update_shared(root_, [&](SharedState& s) { s.fail_map_view = fail; });
}

void Machine::set_performance_frequency(int64_t ticks_per_second) {
  update_shared(root_, [&](SharedState& s) { s.performance_frequency = ticks_per_second; });
}

void Machine::fail_service_start(const std::string& name, DWORD error) {
  update_shared(root_, [&](SharedState& s) {
    // Success removes the entry instead of storing a zero. Keys are upper-cased in both branches,
    // so a failure set for "zarn" is cleared by "ZARN".
    if (error == ERROR_SUCCESS) {
      s.start_failures.erase(upper(name));
    } else {
      s.start_failures[upper(name)] = error;
    }
  });
}

void Machine::deny_service_manager(bool deny) {
  update_shared(root_, [&](SharedState& s) { s.deny_service_manager = deny; });
}

bool Machine::database_locked() const { return load_shared(root_).database_locked; }

void Machine::add_library(const std::string& windows_path, const std::string& shared_object) {
  update_shared(root_, [&](SharedState& s) { s.libraries[upper(windows_path)] = shared_object; });
  // The length test must come before the index. "C:\Z\A.DLL" also gets an empty file, while a bare
  // "A.DLL" gets only the table entry. The existence test matters because add_file would truncate
  // a file already there.
  if (windows_path.size() >= 2 && windows_path[1] == ':' && !file_exists(windows_path)) add_file(windows_path);
}

std::string Machine::host_path(const std::string& windows_path) const {
  return resolve_or_throw(root_, windows_path).host;
}

std::optional<std::string> Machine::file_contents(const std::string& windows_path) const {
  ResolvedPath file = resolve_or_throw(root_, windows_path);
  if (!file.exists) return std::nullopt;
  std::ifstream in(file.host, std::ios::binary);
  std::ostringstream text;
  // An empty file gives an empty string, which differs from the nullopt returned for a missing
  // one.
  text << in.rdbuf();
  return text.str();
}

}  // namespace simwin
