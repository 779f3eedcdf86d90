// Standard output and standard error of the console.
//
// The console may be ended by a termination signal at any point, and what it
// has already printed must still be seen. So both streams are buffered here,
// in one buffer that keeps their order and that the signal path can flush
// with write(2) alone, instead of in stdio streams that a signal handler must
// not touch. The buffer is flushed before every read of input (so whatever
// was printed is seen before the console waits), before a child process is
// started, when it fills up and at exit.
#pragma once

#include <cstddef>
#include <string_view>

void out_put(std::string_view text);
void out_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void err_put(std::string_view text);
void err_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

void out_flush();

// Async-signal-safe: writes whatever is buffered and not yet written.
void out_flush_from_signal();

// Flush and end the process with the given status.
[[noreturn]] void console_exit(int status);

// No memory for an input buffer or a token: one line on standard error, status 2.
[[noreturn]] void die_out_of_memory();
