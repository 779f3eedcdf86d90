// What the naisvc tests under Wine share: the stand-in DMI service provider,
// programs run with a time limit, the provider's knobs and the error log's
// entries.
#pragma once

#include <string>
#include <vector>

#include "win32.h"

namespace naitest {

constexpr char kService[] = "Vozedaz Ozidude Zazivozozuzarud";
constexpr char kKnobs[] = "Software\\ZarnSim\\DmiServiceProvider";

std::string ReadAll(const std::string& path);
// The service's log: its current directory is the system's directory.
std::string ServiceLogPath();
// A knob of the provider, read for every request it concerns.
bool SetKnob(const char* name, DWORD value);

// Starts a provider of our own (true once its pipe answers); stops it.
bool StartProvider();
void StopProvider();

// Starts a program of the test's directory; its process handle, or nullptr.
HANDLE StartProgram(const std::string& program, const std::string& args);
// Runs a program that may not end by itself: its exit code, or -2 when it
// was still running after `ms` (it is then ended), -1 when it did not start.
int RunFor(const std::string& program, const std::string& args, DWORD ms);
// The exit code of a process started by StartProgram once it has ended
// (within `ms`), else -2 (it is then ended); the handle is closed.
int Finish(HANDLE process, DWORD ms);

// The entries of a log, without their times: "<text> <system text>ErrNum = n".
std::vector<std::string> Entries(const std::string& log);
// The log holds exactly these entries, in this order (each matched by the
// text naisvc gave it).
bool EntriesAre(const std::string& log, const std::vector<std::string>& texts);
bool HasEntry(const std::string& log, const std::string& text);

}  // namespace naitest
