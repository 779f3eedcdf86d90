/*
 * Starts and ends programs, writes registry settings and reads the service's log for the tests.
 * RunFor joins StartProgram and Finish, and Finish closes the handle it is given. The provider is
 * different: its handle stays in a variable shared by StartProvider and StopProvider. Log text
 * read with ReadAll goes through Entries, on which both EntriesAre and HasEntry rest.
 */
#include "nai_wine.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "stand_in.h"

namespace naitest {

namespace {

// Null while no provider is held; set only once its pipe can be reached.
HANDLE provider = nullptr;

}  // namespace

// Binary mode keeps the \r\n that EntryPattern looks for. A file that can't be opened gives an
// empty string, the same as an empty log.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ServiceLogPath() {
  char windows[MAX_PATH];
  GetWindowsDirectoryA(windows, MAX_PATH);
  return std::string(windows) + "\\Errlog.txt";
}

bool SetKnob(const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKnobs, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    return false;
  }
  bool ok = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == 0;
  RegCloseKey(key);
  return ok;
}

// The provider a previous test ended may still hold the pipe's name for a
// moment: the new one then ends at once and is started again.
bool StartProvider() {
  // With a provider already held the loop is skipped and the call succeeds.
  for (int attempt = 0; attempt < 50 && provider == nullptr; ++attempt) {
    HANDLE process = StartProgram("dmisp.exe", "");
    if (process == nullptr) return false;
    for (int i = 0; i < 100; ++i) {
      if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) break;
      if (WaitNamedPipeA("\\\\.\\pipe\\ZarnDmiServiceProvider", 50)) {
        provider = process;
        break;
      }
      // WaitNamedPipeA fails at once while the pipe doesn't exist, whatever its timeout, so the
      // pause is what gives the program time to create it.
      Sleep(20);
    }
    if (provider == nullptr) {
      TerminateProcess(process, 0);
      CloseHandle(process);
      Sleep(100);
    }
  }
  return provider != nullptr;
}

void StopProvider() {
  if (provider == nullptr) return;
  TerminateProcess(provider, 0);
  // TerminateProcess returns before the process is gone; waiting makes it likelier that the pipe's
  // name is free for the next start.
  WaitForSingleObject(provider, 5000);
  CloseHandle(provider);
  provider = nullptr;
}

// Returns a process handle that the caller must close, or null if the program didn't start.
HANDLE StartProgram(const std::string& program, const std::string& args) {
  std::string path = pkttest::program_directory() + program;
  // The quotes keep a directory with spaces together as the first argument.
  std::string command = "\"" + path + "\" " + args;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// Gives the exit code, or -2 if the time ran out and the program was ended. The handle is closed
// either way and must not be used again.
int Finish(HANDLE process, DWORD ms) {
  DWORD code = static_cast<DWORD>(-2);
  if (WaitForSingleObject(process, ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process, &code);
  } else {
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

// -1 means that the program never started, as against Finish's -2 for one that ran too long.
int RunFor(const std::string& program, const std::string& args, DWORD ms) {
  HANDLE process = StartProgram(program, args);
  return process == nullptr ? -1 : Finish(process, ms);
}

namespace {

const std::regex& EntryPattern() {
  // [^] also matches line breaks, which messages contain, and the lazy *? ends an entry at its
  // first ErrNum instead of running on into later ones.
  static const std::regex entry(
      R"(([A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4}) ([^]*?) ErrNum = (-?\d+)\.\r\n\r\n)");
  return entry;
}

}  // namespace

// The time is dropped, since it differs from run to run; text, message and error number remain.
std::vector<std::string> Entries(const std::string& log) {
  std::vector<std::string> entries;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), EntryPattern()); it != std::sregex_iterator(); ++it) {
    entries.push_back((*it)[2].str() + " ErrNum = " + (*it)[3].str());
  }
  return entries;
}

// Number and order must both agree. Only the start of each entry is compared, as the system's
// message after it can vary.
bool EntriesAre(const std::string& log, const std::vector<std::string>& texts) {
  std::vector<std::string> entries = Entries(log);
  if (entries.size() != texts.size()) return false;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The added space makes the text end where the entry's text has a space, so "abc" doesn't
    // match "abcd".
    if (entries[i].rfind(texts[i] + " ", 0) != 0) return false;
  }
  return true;
}

bool HasEntry(const std::string& log, const std::string& text) {
  for (const std::string& e : Entries(log)) {
    if (e.rfind(text + " ", 0) == 0) return true;
  }
  return false;
}

}  // namespace naitest
