// Process runner for end-to-end tests; see runner.h.

#include "runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

extern char** environ;

namespace testsupport {

namespace detail {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() { return std::exchange(fd_, -1); }

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace detail

namespace {

using detail::Fd;
using Clock = std::chrono::steady_clock;

// How long close_input() waits for a terminal to take the end-of-file key.
constexpr double kEofWait = 1.0;
// How long to collect output left behind by a program we had to kill.
constexpr double kDrainAfterKill = 1.0;

[[noreturn]] void fail(const std::string& what, int err = errno) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

Clock::time_point deadline_after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(seconds));
}

double seconds_until(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// Milliseconds for poll(), rounded up so we do not spin just before the deadline.
int poll_ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Our descriptors must not land on 0, 1 or 2 (possible when the test itself
// runs with one of those closed), or setting up the child's stdio would
// clobber them.
Fd above_stdio(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  Fd moved(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  ::close(fd);
  if (!moved) fail("fcntl(F_DUPFD_CLOEXEC)");
  return moved;
}

Fd duplicate(const Fd& fd) {
  Fd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!copy) fail("fcntl(F_DUPFD_CLOEXEC)");
  return copy;
}

std::pair<Fd, Fd> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) < 0) fail("pipe2");
  Fd read_end = above_stdio(ends[0]);
  return {std::move(read_end), above_stdio(ends[1])};
}

void set_nonblocking(const Fd& fd) {
  if (fd) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Terminal settings that give tests clean bytes: input arrives a line at a
// time, nothing is echoed back, and "\n" is not turned into "\r\n".
// Returns the end-of-file character.
char configure_terminal(const Fd& slave) {
  termios t;
  if (::tcgetattr(slave.get(), &t) < 0) fail("tcgetattr");
  t.c_lflag |= ICANON;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE);
  t.c_oflag &= ~OPOST;
  if (::tcsetattr(slave.get(), TCSANOW, &t) < 0) fail("tcsetattr");
  return char(t.c_cc[VEOF]);
}

// A pseudo-terminal pair, configured before any child exists so that no
// early input can be echoed under the default settings.
std::pair<Fd, Fd> open_terminal(char& veof) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (::openpty(&master, &slave, nullptr, nullptr, &size) < 0) fail("openpty");
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  Fd m = above_stdio(master);
  Fd s = above_stdio(slave);
  veof = configure_terminal(s);
  return {std::move(m), std::move(s)};
}

// The test's environment with the "K=V" overrides applied; a bare "K" unsets K.
std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const std::string& entry : overrides) {
    const std::string key = entry.substr(0, entry.find('=')) + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  }
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the child tells the parent, through a close-on-exec pipe, when it
// fails before exec. A successful exec just closes the pipe.
struct ChildFailure {
  enum Step : int { Session, Terminal, Stdio, Chdir, Exec } step;
  int err;
};

std::string describe(const ChildFailure& f, const std::string& path, const std::string& cwd) {
  switch (f.step) {
    case ChildFailure::Session: return "setsid";
    case ChildFailure::Terminal: return "making the pty the controlling terminal";
    case ChildFailure::Stdio: return "setting up stdin/stdout/stderr";
    case ChildFailure::Chdir: return "chdir " + cwd;
    case ChildFailure::Exec: break;
  }
  return "exec " + path;
}

// Everything the child needs, prepared before fork: between fork and exec
// only async-signal-safe calls are allowed, so the child must not allocate.
struct ChildSetup {
  int stdio[3];
  bool pty;
  const char* cwd;  // nullptr: stay
  const char* path;
  char** argv;
  char** envp;
  int report_fd;
};

void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void child_fail(const ChildSetup& c, ChildFailure::Step step) {
  const ChildFailure report{step, errno};
  if (::write(c.report_fd, &report, sizeof report) < 0) {
    // Nothing more we can do; the parent sees a plain exit 127.
  }
  ::_exit(127);
}

[[noreturn]] void exec_child(const ChildSetup& c) {
  reset_signals();
  if (::setsid() < 0) child_fail(c, ChildFailure::Session);
  if (c.pty && ::ioctl(c.stdio[0], TIOCSCTTY, 0) < 0) child_fail(c, ChildFailure::Terminal);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(c.stdio[fd], fd) < 0) child_fail(c, ChildFailure::Stdio);
  }
  if (c.cwd && ::chdir(c.cwd) < 0) child_fail(c, ChildFailure::Chdir);
  ::execve(c.path, c.argv, c.envp);
  child_fail(c, ChildFailure::Exec);
}

// Counts occurrences of `text` in `hay` starting at `from`, and moves `from`
// past everything that has been looked at, so that a later call only scans
// new bytes.
int count_new(std::string_view hay, std::string_view text, size_t& from) {
  int found = 0;
  for (size_t at; (at = hay.find(text, from)) != std::string_view::npos; from = at + text.size())
    ++found;
  if (hay.size() >= text.size()) from = std::max(from, hay.size() - text.size() + 1);
  return found;
}

bool ends_line(char c, char veof) { return c == '\n' || c == '\r' || c == veof; }

}  // namespace

// ---- starting ----

std::array<Fd, 3> Process::plumb(const Invocation& inv) {
  std::array<Fd, 3> child;
  Fd pty_slave;
  if (inv.input == Invocation::Input::Pty) {
    pty_ = true;
    auto [master, slave] = open_terminal(veof_);
    in_fd_ = duplicate(master);
    out_fd_ = duplicate(master);
    terminal_ = std::move(master);
    child[0] = duplicate(slave);
    child[1] = duplicate(slave);
    pty_slave = std::move(slave);
  } else if (inv.input == Invocation::Input::File) {
    child[0] = above_stdio(::open(inv.input_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!child[0]) fail("open " + inv.input_file);
  } else {
    std::tie(child[0], in_fd_) = make_pipe();
  }
  if (!pty_) std::tie(out_fd_, child[1]) = make_pipe();
  if (pty_ && inv.stderr_to_pty) {
    child[2] = std::move(pty_slave);
  } else {
    std::tie(err_fd_, child[2]) = make_pipe();
  }
  set_nonblocking(in_fd_);
  set_nonblocking(out_fd_);
  set_nonblocking(err_fd_);
  return child;
}

std::unique_ptr<Process> Process::start(const Invocation& inv) {
  if (inv.argv.empty()) throw std::invalid_argument("Process::start: empty argv");
  ignore_sigpipe();
  std::unique_ptr<Process> p(new Process);
  std::array<Fd, 3> stdio = p->plumb(inv);

  std::string path = inv.path.empty() ? inv.argv[0] : inv.path;
  std::vector<std::string> args = inv.argv;
  std::vector<std::string> env = merged_environment(inv.env);
  std::vector<char*> argv = c_strings(args), envp = c_strings(env);
  auto [report_read, report_write] = make_pipe();
  const ChildSetup setup{{stdio[0].get(), stdio[1].get(), stdio[2].get()},
                         p->pty_,
                         inv.cwd.empty() ? nullptr : inv.cwd.c_str(),
                         path.c_str(),
                         argv.data(),
                         envp.data(),
                         report_write.get()};

  p->pid_ = ::fork();
  if (p->pid_ < 0) fail("fork");
  if (p->pid_ == 0) exec_child(setup);
  report_write.reset();
  for (Fd& fd : stdio) fd.reset();

  ChildFailure failure{};
  ssize_t n;
  do n = ::read(report_read.get(), &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  if (n == sizeof failure) {
    p->reap(true);
    p->pid_ = -1;  // nothing left to kill
    fail("cannot start " + path + ": " + describe(failure, path, inv.cwd), failure.err);
  }
  p->pid_fd_ = Fd(int(::syscall(SYS_pidfd_open, p->pid_, 0)));  // optional: speeds up waiting
  return p;
}

Process::~Process() {
  if (pid_ > 0 && (!reaped_ || output_open())) {
    kill_group();
    reap(true);
  }
}

// ---- I/O ----

void Process::read_into(Fd& fd, std::string& sink) {
  char buf[64 * 1024];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n > 0) {
    sink.append(buf, size_t(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    fd.reset();  // end of output; a pty master reports EIO once the terminal is gone
  }
}

void Process::write_from(std::string_view* input) {
  const ssize_t n = ::write(in_fd_.get(), input->data(), std::min<size_t>(input->size(), 1 << 20));
  if (n >= 0) {
    input->remove_prefix(size_t(n));
  } else if (errno != EAGAIN && errno != EINTR) {
    in_fd_.reset();  // the program is gone or stopped reading (EPIPE, EIO)
  }
}

// One round of I/O: waits, until `deadline` at most, for anything to happen,
// then reads what the outputs have and writes what `input` can take.
void Process::pump(Clock::time_point deadline, std::string_view* input) {
  pollfd fds[4];
  nfds_t count = 0;
  auto watch = [&](const Fd& fd, short events) {
    if (fd) fds[count++] = pollfd{fd.get(), events, 0};
  };
  watch(out_fd_, POLLIN);
  watch(err_fd_, POLLIN);
  if (input && !input->empty()) watch(in_fd_, POLLOUT);
  if (!reaped_) watch(pid_fd_, POLLIN);
  if (count == 0 && reaped_) return;

  int timeout = poll_ms_until(deadline);
  if (!reaped_ && !pid_fd_) timeout = std::min(timeout, 10);  // no pidfd: check on the child often
  if (::poll(fds, count, timeout) < 0 && errno != EINTR) fail("poll");

  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == out_fd_.get()) {
      read_into(out_fd_, out_);
      if (pty_ && !out_fd_) in_fd_.reset();  // the terminal is gone: nobody can read input
    } else if (fds[i].fd == err_fd_.get()) {
      read_into(err_fd_, err_);
    } else if (fds[i].fd == in_fd_.get()) {
      write_from(input);
    }
  }
  reap(false);
}

void Process::write_all(std::string_view& rest, Clock::time_point deadline) {
  while (!rest.empty() && in_fd_ && Clock::now() < deadline) pump(deadline, &rest);
}

bool Process::send(std::string_view bytes, double timeout_s) {
  std::string_view rest = bytes;
  write_all(rest, deadline_after(timeout_s));
  const std::string_view sent = bytes.substr(0, bytes.size() - rest.size());
  if (!sent.empty()) line_open_ = !ends_line(sent.back(), veof_);
  return rest.empty();
}

void Process::close_input() {
  if (pty_ && in_fd_) {
    // In canonical mode the first VEOF only hands over a pending partial line;
    // it takes a VEOF at the start of a line for the reader to see end of file.
    const std::string eof(line_open_ ? 2 : 1, veof_);
    std::string_view rest = eof;
    write_all(rest, deadline_after(kEofWait));
  }
  in_fd_.reset();
}

bool Process::wait_for_output(std::string_view text, double timeout_s) {
  return wait_for_output_count(text, 1, timeout_s);
}

bool Process::wait_for_output_count(std::string_view text, int n, double timeout_s) {
  if (text.empty() || n <= 0) return true;
  const auto deadline = deadline_after(timeout_s);
  size_t from = 0;
  int found = 0;
  for (;;) {
    found += count_new(out_, text, from);
    if (found >= n) return true;
    if (!out_fd_ || Clock::now() >= deadline) return false;
    pump(deadline, nullptr);
  }
}

bool Process::wait_until(const std::function<bool()>& done, double timeout_s) {
  const auto deadline = deadline_after(timeout_s);
  for (;;) {
    if (done()) return true;
    if ((reaped_ && !output_open()) || Clock::now() >= deadline) return false;
    pump(std::min(deadline, Clock::now() + std::chrono::milliseconds(20)), nullptr);
  }
}

// ---- ending ----

void Process::signal(int sig) {
  if (!reaped_) ::kill(pid_, sig);
}

void Process::reap(bool block) {
  if (reaped_) return;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return;
  reaped_ = true;  // also on ECHILD: someone else (SIGCHLD ignored) reaped it
  if (r == pid_) wait_status_ = status;
  pid_fd_.reset();
  terminal_.reset();
}

void Process::kill_group() {
  ::kill(-pid_, SIGKILL);
  if (!reaped_) ::kill(pid_, SIGKILL);  // in case it left its process group
}

Result Process::finish(double timeout_s) {
  const auto deadline = deadline_after(timeout_s);
  while ((!reaped_ || output_open()) && Clock::now() < deadline) pump(deadline, nullptr);

  Result r;
  if (!reaped_ || output_open()) {
    r.timed_out = true;
    kill_group();
    reap(true);
    const auto drain_deadline = deadline_after(kDrainAfterKill);
    while (output_open() && Clock::now() < drain_deadline) pump(drain_deadline, nullptr);
  }
  r.out = out_;
  r.err = err_;
  if (wait_status_ != -1 && WIFEXITED(wait_status_)) r.exit_status = WEXITSTATUS(wait_status_);
  if (wait_status_ != -1 && WIFSIGNALED(wait_status_)) r.term_signal = WTERMSIG(wait_status_);
  return r;
}

Result run(const Invocation& inv, std::string_view input, double timeout_s) {
  if (inv.input == Invocation::Input::File && !input.empty())
    throw std::invalid_argument("run: Input::File takes no input text");
  const auto deadline = deadline_after(timeout_s);
  auto p = Process::start(inv);
  if (!input.empty()) p->send(input, seconds_until(deadline));
  p->close_input();
  return p->finish(seconds_until(deadline));
}

// ---- temporary files ----

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/trunx-test-XXXXXX";
  if (!::mkdtemp(pattern.data())) fail("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec, ignored;
  // A test may have left directories we cannot enter or empty; take them back first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

std::string TempDir::write_file(std::string_view name, std::string_view contents,
                                mode_t mode) const {
  const std::string path = path_ + "/" + std::string(name);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) fail("open " + path);
  while (!contents.empty()) {
    const ssize_t n = ::write(fd.get(), contents.data(), contents.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write " + path);
    contents.remove_prefix(size_t(n));
  }
  if (::fchmod(fd.get(), mode) < 0) fail("chmod " + path);
  return path;
}

std::string write_temp_file(std::string_view contents, mode_t mode) {
  static TempDir dir;
  static int counter = 0;
  return dir.write_file("file-" + std::to_string(++counter), contents, mode);
}

}  // namespace testsupport
