// The machine's state that every process of the machine shares: one text
// file, root/machine.state, replaced whole (written to a temporary file and
// renamed) under an flock on root/.lock. One fact per line, fields separated
// by tabs, with \\, \t and \n escaped.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "internal.h"

namespace simwin::detail {
namespace {

// Keeps the state that outlives a single call, at three levels. Machine state is read and
// rewritten as a whole file: serialize and parse convert it, and load_shared and update_shared
// wrap that in a MachineLock. Process state is one Process object that all copies of the library
// try to share, and its mutex guards the current root and the recorded calls. Thread state holds
// the last error and hangs on a key in the Process. current_root ties the levels together: it
// picks or makes the machine's directory on first use.
std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      // Any escaped character other than t and n stands for itself, which covers the backslash. A
      // lone backslash at the end of the text is kept.
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // The line is cut at real tabs before the escapes are undone, so a tab inside a value does not
    // split it. There is always at least one field, which lets parse read f[0] unchecked.
    fields.push_back(unescape(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Base 0 accepts decimal and 0x forms. Text that is not a number, or is empty, gives 0.
DWORD number(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 0)); }

std::string serialize(const SharedState& s) {
  std::ostringstream out;
  out << "version\t" << s.platform << '\t' << s.major << '\t' << s.minor << '\n';
  out << "fail_version\t" << s.fail_version << '\n';
  out << "fail_security\t" << s.fail_security << '\n';
  out << "fail_mapping\t" << s.fail_mapping << '\n';
  out << "fail_map_view\t" << s.fail_map_view << '\n';
  out << "deny_service_manager\t" << s.deny_service_manager << '\n';
  out << "performance_frequency\t" << s.performance_frequency << '\n';
  out << "module_path\t" << escape(s.module_path) << '\n';
  out << "lock_busy\t" << s.lock_busy << '\n';
  out << "database_locked\t" << s.database_locked << '\n';
  for (const ServiceConfig& c : s.services) {
    // The order of these fields is the file format: parse reads them back by position, so a change
    // here needs the same change there.
    out << "service\t" << escape(c.name) << '\t' << escape(c.display_name) << '\t' << c.type << '\t' << c.start_type
        << '\t' << c.error_control << '\t' << escape(c.binary_path) << '\t' << escape(c.load_order_group) << '\t'
        << c.state << '\n';
  }
  for (const auto& [name, error] : s.start_failures) out << "start_failure\t" << escape(name) << '\t' << error << '\n';
  for (const auto& [path, so] : s.libraries) out << "library\t" << escape(path) << '\t' << escape(so) << '\n';
  return out.str();
}

// Starts from a default SharedState and overwrites what the text mentions. Empty text therefore
// gives a default machine, and lines with an unknown key are skipped.
SharedState parse(const std::string& text) {
  SharedState s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = split_tabs(line);
    const std::string& key = f[0];
    // A line with too few fields reads as if the rest were empty, so numbers become 0 and flags
    // false.
    auto at = [&](size_t i) -> const std::string& {
      static const std::string kEmpty;
      return i < f.size() ? f[i] : kEmpty;
    };
    if (key == "version") {
      s.platform = number(at(1));
      s.major = number(at(2));
      s.minor = number(at(3));
    } else if (key == "fail_version") {
      s.fail_version = at(1) == "1";
    } else if (key == "fail_security") {
      s.fail_security = at(1) == "1";
    } else if (key == "fail_mapping") {
      s.fail_mapping = at(1) == "1";
    } else if (key == "fail_map_view") {
      s.fail_map_view = at(1) == "1";
    } else if (key == "deny_service_manager") {
      s.deny_service_manager = at(1) == "1";
    } else if (key == "performance_frequency") {
      s.performance_frequency = std::strtoll(at(1).c_str(), nullptr, 10);
    } else if (key == "module_path") {
      s.module_path = at(1);
    } else if (key == "lock_busy") {
      s.lock_busy = static_cast<int>(std::strtol(at(1).c_str(), nullptr, 10));
    } else if (key == "database_locked") {
      s.database_locked = at(1) == "1";
    } else if (key == "service") {
      ServiceConfig c;
      c.name = at(1);
      c.display_name = at(2);
      c.type = number(at(3));
      c.start_type = number(at(4));
      c.error_control = number(at(5));
      c.binary_path = at(6);
      c.load_order_group = at(7);
      c.state = number(at(8));
      s.services.push_back(c);
    } else if (key == "start_failure") {
      s.start_failures[at(1)] = number(at(2));
    } else if (key == "library") {
      s.libraries[at(1)] = at(2);
    }
  }
  return s;
}

// A file that cannot be opened reads as empty text, which parse turns into the defaults.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file_atomically(const std::string& path, const std::string& text) {
  // The temporary file sits beside the target because rename replaces a file in one step only
  // within a file system. Threads of one process share this name, so callers must hold the machine
  // lock.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing here brings a write error to light before the rename, so the old state survives a
    // full disk.
    if (!out.flush()) throw std::runtime_error("sim_win32: cannot write " + temp);
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) throw std::runtime_error("sim_win32: cannot replace " + path);
}

// The lock is held by a file description, so it also serializes the threads
// of one process (each call opens its own).
class MachineLock {
 public:
  explicit MachineLock(const std::string& root) {
    // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
    // the lock beyond this object's life.
    fd_ = ::open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      // A signal can interrupt the wait, in which case it is started again.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~MachineLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

std::string state_path(const std::string& root) { return root + "/machine.state"; }

// The result goes into shared memory names, so every process of a machine has to compute the same
// value: changing a constant or the order of the two steps would keep old and new builds from
// finding each other's objects.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

void remove_throwaway_machine() {
  Process& p = process();
  std::string root;
  {
    std::lock_guard lock(p.mu);
    // The flag is read again at exit, since swap_root may have put another root in place after the
    // cleanup was registered.
    if (!p.root_is_throwaway) return;
    root = p.root;
  }
  remove_machine_shm(root);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

void free_thread_state(void* state) { delete static_cast<ThreadState*>(state); }

}  // namespace

Process::Process() { pthread_key_create(&thread_key, free_thread_state); }

SharedState load_shared(const std::string& root) {
  MachineLock lock(root);
  return parse(read_file(state_path(root)));
}

// Reading, changing and writing happen under one lock, so no other update is lost in between. The
// change must not call load_shared, current_shared or update_shared for the same root: each opens
// its own descriptor and would wait for this lock for ever. If the change throws, the file stays
// as it was.
void update_shared(const std::string& root, const std::function<void(SharedState&)>& change) {
  MachineLock lock(root);
  SharedState state = parse(read_file(state_path(root)));
  change(state);
  write_file_atomically(state_path(root), serialize(state));
}

// The body must not take the same root's lock again, for the reason given at update_shared.
void with_machine_lock(const std::string& root, const std::function<void()>& body) {
  MachineLock lock(root);
  body();
}

ServiceConfig* find_service(SharedState& state, const std::string& name) {
  for (ServiceConfig& c : state.services) {
    // The pointer leads into state.services, so it is valid only while state lives and no service
    // is added or removed.
    if (iequals(c.name, name)) return &c;
  }
  return nullptr;
}

void write_default_machine(const std::string& root) {
  std::filesystem::create_directories(root + "/C");
  // A state file that is already there is left alone, so joining an existing machine does not
  // reset it.
  if (!std::filesystem::exists(state_path(root))) {
    MachineLock lock(root);
    write_file_atomically(state_path(root), serialize(SharedState{}));
  }
}

std::string shm_prefix(const std::string& root) {
  char text[32];
  // The fixed width of 16 digits gives every prefix the same length, so one machine's prefix
  // cannot be the beginning of another's.
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv1a(root)));
  return "/trunxwin-" + std::string(text) + "-";
}

void remove_machine_shm(const std::string& root) {
  // Entries in /dev/shm lack the leading slash that shm_unlink wants, so it is cut off for the
  // comparison and put back below.
  std::string prefix = shm_prefix(root).substr(1);
  DIR* dir = ::opendir("/dev/shm");
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) ::shm_unlink(("/" + name).c_str());
}

std::string make_temp_root() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/trunxwin-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("sim_win32: cannot make a machine root");
  return pattern;
}

std::string current_root() {
  Process& p = process();
  {
    std::lock_guard lock(p.mu);
    if (!p.root.empty()) return p.root;
  }
  std::string root;
  bool throwaway = false;
  if (const char* env = std::getenv("TRUNXWIN_ROOT"); env != nullptr && *env != '\0') {
    root = env;
  } else {
    // A program run without a machine gets a fresh one of its own, which
    // its children inherit and which goes away when it exits.
    root = make_temp_root();
    throwaway = true;
    ::setenv("TRUNXWIN_ROOT", root.c_str(), 1);
  }
  // The mutex is not held during this file work, which is why p.root is tested again below.
  write_default_machine(root);
  bool register_cleanup = false;
  {
    std::lock_guard lock(p.mu);
    // If two threads get this far, the first one sets the root and the other takes over that
    // value.
    if (p.root.empty()) {
      p.root = root;
      p.root_is_throwaway = throwaway;
      register_cleanup = throwaway;
    }
    root = p.root;
  }
  if (register_cleanup) std::atexit(remove_throwaway_machine);
  return root;
}

// The root is marked as not throwaway, so the cleanup at exit does not delete it.
void set_current_root(const std::string& root) { swap_root(root, false); }

std::pair<std::string, bool> swap_root(const std::string& root, bool throwaway) {
  Process& p = process();
  std::lock_guard lock(p.mu);
  // The old root goes back together with its flag, so a caller can restore both with a second
  // call.
  std::pair<std::string, bool> before{p.root, p.root_is_throwaway};
  p.root = root;
  p.root_is_throwaway = throwaway;
  return before;
}

void reset_process_machine_state(const std::string& root) {
  close_machine_handles(root);
  Process& p = process();
  std::lock_guard lock(p.mu);
  p.dos_devices.clear();
  p.calls.clear();
  p.in_flight.clear();
}

// Returns a snapshot: changing it has no effect on the machine, which takes update_shared.
SharedState current_shared() { return load_shared(current_root()); }

std::string upper(std::string text) {
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool iequals(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

std::string hex(DWORD value) {
  char text[16];
  // Lower-case digits without a prefix: 0xF003F gives "f003f".
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

}  // namespace simwin::detail

// The process's machine state, for every copy of this library in the process.
extern "C" __attribute__((visibility("default"))) void* simwin_process_instance(size_t* size) {
  // The object is never deleted, so exit handlers and library destructors can still use it.
  static auto* p = new simwin::detail::Process;
  *size = sizeof(simwin::detail::Process);
  return p;
}

namespace simwin::detail {

Process& process() {
  static Process* const p = [] {
    // The program's copy when it exports one (programs linking sim_win32
    // export their symbols), else our own.
    using Instance = void* (*)(size_t*);
    size_t size = 0;
    if (auto found = reinterpret_cast<Instance>(::dlsym(RTLD_DEFAULT, "simwin_process_instance"))) {
      void* instance = found(&size);
      // A different size means the other copy was built with another layout of Process, so its
      // object cannot be used as ours.
      if (size == sizeof(Process)) return static_cast<Process*>(instance);
    }
    return static_cast<Process*>(simwin_process_instance(&size));
  }();
  return *p;
}

// The thread's state is freed through the thread-specific key when the
// thread ends; the main thread's lives until the process ends, so DLL
// destructors running after the C++ thread-local objects are gone can still
// use it.
ThreadState& thread() {
  // This pointer is only a cache, one for each copy of the library. The key belongs to the shared
  // Process, so a second copy finds the ThreadState that the first one made.
  static thread_local ThreadState* state = nullptr;
  if (state == nullptr) {
    pthread_key_t key = process().thread_key;
    state = static_cast<ThreadState*>(pthread_getspecific(key));
    if (state == nullptr) {
      state = new ThreadState;
      pthread_setspecific(key, state);
    }
  }
  return *state;
}

// Takes no lock, so it can be called with the process mutex held.
void set_error(DWORD code) { thread().last_error = code; }

void record(std::string line) {
  Process& p = process();
  // The caller must not hold this mutex. Lines from different threads are stored in the order in
  // which they get it.
  std::lock_guard lock(p.mu);
  p.calls.push_back(std::move(line));
}

}  // namespace simwin::detail
