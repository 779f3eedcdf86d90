// Process runner for end-to-end tests.
//
// Starts a real program the way a user or a script would: its standard input
// comes from a pipe the test writes to, from a file, or from a pseudo-terminal
// (so the program sees an interactive terminal). Standard output and standard
// error are captured completely. All I/O is non-blocking and driven by poll(),
// so a program that writes a lot while the test is still feeding it input
// cannot deadlock against the test.
//
// Nothing here waits forever: every wait takes a timeout, and a program that
// overstays it is killed with SIGKILL together with its whole process group
// (each program runs in a session of its own) and reaped.
//
// The runner ignores SIGPIPE in the test process, so writing to a program that
// has already exited fails with an error instead of killing the test. Started
// programs get default signal dispositions and an empty signal mask.
//
// Linux only.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// What to start and how. The `{}` initializers let tests use designated
// initializers without -Wextra warning about the members left out, e.g.
//   Invocation{.argv = {"/bin/cat"}, .input = Invocation::Input::Pty}
struct Invocation {
  // Must not be empty. argv[0] is also the program to run unless `path` is
  // set. There is no PATH search: give a full path.
  std::vector<std::string> argv{};
  std::string path{};
  // "K=V" adds or overrides K in the inherited environment; a bare "K" removes it.
  std::vector<std::string> env{};
  // Working directory of the program; empty keeps the test's.
  std::string cwd{};

  enum class Input {
    Pipe,  // the test writes with send(); close_input() closes the pipe
    File,  // stdin is `input_file`, opened read-only
    // stdin and stdout are a pseudo-terminal, the program's controlling
    // terminal (80x24). Input is handed over a line at a time and not echoed;
    // output "\n" stays "\n". The terminal keeps at most 4095 bytes of a
    // line: longer lines are cut.
    Pty,
  };
  Input input = Input::Pipe;
  std::string input_file{};

  // Pty only: stderr goes to the terminal as well instead of its own pipe.
  bool stderr_to_pty = false;
};

struct Result {
  std::string out, err;
  int exit_status = -1;    // exit code if the program exited normally, else -1
  int term_signal = 0;     // the signal that killed it, else 0
  bool timed_out = false;  // the runner had to kill it
};

namespace detail {
// Owns one file descriptor; -1 when empty.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_;
};
}  // namespace detail

class Process {
 public:
  // Throws std::runtime_error if the program cannot be started (no such file,
  // bad working directory, unreadable input file, ...).
  static std::unique_ptr<Process> start(const Invocation& inv);
  ~Process();  // kills and reaps a program that is still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Writes all of `bytes` to the program's stdin (the pipe or the terminal),
  // reading its output meanwhile. False if not everything could be written in
  // time, the program stopped reading, or input is closed / not a pipe or pty.
  bool send(std::string_view bytes, double timeout_s = 10);

  // Ends the input. Pipe: closes it. Pty: types the terminal's end-of-file
  // character (VEOF, normally ^D); a pending unterminated line is delivered
  // first. No more send() afterwards.
  void close_input();

  // Waits until stdout (for a pty: everything the terminal shows) contains
  // `text` at least `n` times (non-overlapping), counting from the start.
  // False on timeout or when stdout ends without it.
  bool wait_for_output(std::string_view text, double timeout_s);
  bool wait_for_output_count(std::string_view text, int n, double timeout_s);

  // Reads the program's output until `done()` holds (asked after each read
  // and at least every 20 ms, so it may also look at files the program
  // writes). False on timeout, or when the program has ended and output
  // closed without it.
  bool wait_until(const std::function<bool()>& done, double timeout_s);

  // Sends `sig` to the program (not to the rest of its process group).
  void signal(int sig);

  // Waits for the program to exit and its output to end. On timeout kills
  // its process group and sets timed_out. Does not close the input.
  Result finish(double timeout_s);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  using Clock = std::chrono::steady_clock;
  using Fd = detail::Fd;

  Process() = default;
  std::array<Fd, 3> plumb(const Invocation& inv);
  void pump(Clock::time_point deadline, std::string_view* input);
  void read_into(Fd& fd, std::string& sink);
  void write_from(std::string_view* input);
  void write_all(std::string_view& rest, Clock::time_point deadline);
  void reap(bool block);
  void kill_group();
  bool output_open() const { return bool(out_fd_) || bool(err_fd_); }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int wait_status_ = -1;  // from waitpid; -1 while unknown
  Fd in_fd_, out_fd_, err_fd_, pid_fd_;
  // The pty master, held until the program is reaped: closing the last
  // master descriptor hangs the terminal up and sends SIGHUP to the program.
  Fd terminal_;
  bool pty_ = false;
  char veof_ = 4;
  bool line_open_ = false;  // pty: typed bytes not yet ended by a newline
  std::string out_, err_;
};

// Starts the program, sends all of `input`, closes the input and finishes,
// all within `timeout_s`. With Input::File, `input` must be empty.
Result run(const Invocation& inv, std::string_view input, double timeout_s = 10);

// Removes its directory (made with mkdtemp under $TMPDIR or /tmp) and
// everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `contents` to `name` inside the directory with exactly `mode`;
  // returns the full path.
  std::string write_file(std::string_view name, std::string_view contents,
                         mode_t mode = 0644) const;

 private:
  std::string path_;
};

// Writes a fresh file in a directory shared by the whole test program and
// removed when it exits; returns its path.
std::string write_temp_file(std::string_view contents, mode_t mode = 0644);

}  // namespace testsupport
