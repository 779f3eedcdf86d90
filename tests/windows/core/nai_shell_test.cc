// naisvc's shell: the command line, the status reports and their sequence,
// the control handler's table and the error log's entries, exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nai_shell.h"

namespace {

using namespace naisvc;

// ParseCommandLine looks for the first '-' or '/' and lets the next character decide, in either
// case. Characters before the marker are passed over, so "install -s" is kStart. A marker followed
// by something unknown, by a space or by the end of the text is kQuit. P alone names no word: the
// search goes on after the character that follows it, so "-Px-u" loses the x and finds "-u".
TEST(NaiCommandLine, Words) {
  struct Case {
    const char* text;
    Word word;
  } cases[] = {
      {"", Word::kNone},
      {"-i", Word::kInstall},
      {"/I", Word::kInstall},
      {" -I", Word::kInstall},
      {"-w", Word::kInstallOnly},
      {"/s", Word::kStart},
      {"-G", Word::kStop},
      {"-u", Word::kRemove},
      {"/t", Word::kForeground},
      {"-x", Word::kQuit},
      {"-", Word::kQuit},
      {"/", Word::kQuit},
      {"- I", Word::kQuit},
      {"-P", Word::kNone},
      {"-p -U", Word::kRemove},
      {"-P-U", Word::kNone},    // the '-' after P is passed over with it; "U" alone is no word
      {"-Px-u", Word::kRemove},
      {"install -s", Word::kStart},
      {"abc", Word::kNone},
      {"-S -G", Word::kStart},  // the first word acts
      {"-t -x", Word::kForeground},
  };
  // The quotes around the text make the empty case and the one with a leading space readable in a
  // failure message.
  for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.text), c.word) << '"' << c.text << '"';
}

// These values are the base on which ApplyReport builds. State 2 is the start pending state of the
// sequence below, and the check point of 0 is what makes the first kNextCheckPoint report give 1.
TEST(NaiServiceStatus, InitialRecord) {
  ServiceStatus s = InitialServiceStatus();
  EXPECT_EQ(s.type, 0x30u);
  EXPECT_EQ(s.state, 2u);
  EXPECT_EQ(s.controls, 5u);
  EXPECT_EQ(s.win32_exit, 1066u);
  EXPECT_EQ(s.specific_exit, 0u);
  EXPECT_EQ(s.check_point, 0u);
  EXPECT_EQ(s.wait_hint, 10000u);
}

// kUnchanged keeps the record's state and any other value replaces it. kNextCheckPoint adds one to
// the last check point, while a plain number sets it. The count isn't reset when the state
// changes, so it runs 0, 1, 2, 3, 4 through to the stopped report.
TEST(NaiServiceStatus, ASessionsSequenceOfStatesAndCheckPoints) {
  ServiceStatus s = InitialServiceStatus();
  std::vector<std::pair<uint32_t, uint32_t>> seen;
  auto report = [&](int32_t state, int32_t check_point) {
    // The one record is changed in place, so each expected pair depends on all the reports before
    // it and the order of the calls below matters.
    ApplyReport(&s, state, check_point);
    seen.emplace_back(s.state, s.check_point);
  };
  report(kUnchanged, 0);                   // start pending after discovery
  report(4, kNextCheckPoint);              // running
  report(kUnchanged, kNextCheckPoint);     // an interrogation
  // Taking the state from ActionFor instead of writing 3 here ties the handler's table to the
  // status record, as a real stop request would.
  ControlAction stop = ActionFor(1);
  report(stop.state, kNextCheckPoint);     // stop pending
  report(1, kNextCheckPoint);              // stopped
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {4, 1}, {4, 2}, {3, 3}, {1, 4}}));
}

// Controls 1 and 5 share one row's outcome: move to state 3 and stop. The others leave the state
// alone and only differ in their log text, with 3 and 4 sharing one. Numbers without a case of
// their own, such as 0, 6 and 128, take the default text.
TEST(NaiControlHandler, Table) {
  struct Case {
    uint32_t control;
    const char* text;
    int32_t state;
    bool stop;
  } cases[] = {
      {1, "Got SERVICE CONTROL STOP or SHUTDOWN", 3, true},
      {5, "Got SERVICE CONTROL STOP or SHUTDOWN", 3, true},
      {2, "Got SERVICE CONTROL Pause", kUnchanged, false},
      {3, "Got SERVICE CONTROL Continue", kUnchanged, false},
      {4, "Got SERVICE CONTROL Continue", kUnchanged, false},
      {0, "Got SERVICE default.", kUnchanged, false},
      {6, "Got SERVICE default.", kUnchanged, false},
      {128, "Got SERVICE default.", kUnchanged, false},
  };
  for (const Case& c : cases) {
    ControlAction a = ActionFor(c.control);
    EXPECT_STREQ(a.log_text, c.text) << c.control;
    EXPECT_EQ(a.state, c.state) << c.control;
    EXPECT_EQ(a.stop, c.stop) << c.control;
  }
}

// Months and weekdays count from zero, so 5 is Jun and weekday 0 is Sun. The weekday is printed as
// given and not worked out from the date: 31 January 2026 falls on a Saturday, yet the second case
// expects Sun. Days below ten get a zero, where ctime would put a space.
TEST(NaiErrorLog, TimeText) {
  struct Case {
    LogTime time;
    const char* text;
  } cases[] = {{{3, 5, 5, 14, 3, 27, 2002}, "Wed Jun 05 14:03:27 2002"},
               {{0, 0, 31, 0, 0, 0, 2026}, "Sun Jan 31 00:00:00 2026"},
               {{6, 11, 1, 23, 59, 59, 1999}, "Sat Dec 01 23:59:59 1999"}};
  for (const Case& c : cases) {
    char text[32];
    LogTimeText(c.time, text);
    EXPECT_STREQ(text, c.text);
    // Each field has a fixed width, 3+1+3+1+2+1+8+1+4, and the length sums for long entries below
    // count on these 24.
    EXPECT_EQ(strlen(text), 24u);
  }
}

// An entry is time, text, message and error number with one space between them, and the spaces
// stay when a part is empty. So "x" without a message has two spaces before ErrNum, and a text
// that itself ends in a space has three. The message keeps its own line end.
TEST(NaiErrorLog, Entries) {
  struct Case {
    std::string text, message;
    int32_t error;
    std::string entry;
  } cases[] = {
      {"StartServiceCtrlDispatcher failed.", "The service process could not connect to the service controller.\r\n",
       1063,
       "Wed Jun 05 14:03:27 2002 StartServiceCtrlDispatcher failed. The service process could not connect to the "
       "service controller.\r\n ErrNum = 1063.\n\n"},
      {"Another instance of service is running.", "The operation completed successfully.\r\n", 0,
       "Wed Jun 05 14:03:27 2002 Another instance of service is running. The operation completed successfully.\r\n "
       "ErrNum = 0.\n\n"},
      {"Cannot register ServiceCtrlHandler ", "", 0,
       "Wed Jun 05 14:03:27 2002 Cannot register ServiceCtrlHandler   ErrNum = 0.\n\n"},
      {"x", "", -5, "Wed Jun 05 14:03:27 2002 x  ErrNum = -5.\n\n"},
  };
  for (const Case& c : cases) {
    // The limit counts characters without the closing zero, hence the extra byte.
    char entry[kLogEntryLimit + 1];
    size_t n = FormatLogEntry("Wed Jun 05 14:03:27 2002", c.text.c_str(), c.message.c_str(), c.error, entry);
    EXPECT_EQ(std::string(entry), c.entry);
    // The returned length leaves out the closing zero, so it can be used directly as the number of
    // bytes to write.
    EXPECT_EQ(n, c.entry.size());
  }
}

TEST(NaiErrorLog, LongEntriesAreCutToFiveHundredBytesKeepingTheErrorNumber) {
  for (size_t length : {400u, 460u, 470u, 471u, 472u, 600u, 5000u}) {
    std::string message(length, 'm');
    char entry[kLogEntryLimit + 1];
    size_t n = FormatLogEntry("Wed Jun 05 14:03:27 2002", "text", message.c_str(), 2147483647, entry);
    std::string e(entry);
    EXPECT_EQ(e.size(), n);
    EXPECT_LE(n, 500u) << length;
    // The tail must survive whole, so a cut has to come out of what stands before it. The ten
    // digits make this the longest tail a positive error can give, 22 bytes.
    std::string tail = "ErrNum = 2147483647.\n\n";
    EXPECT_EQ(e.substr(e.size() - tail.size()), tail) << length;
    // Everything but the message takes 24+1+4+1+1+22 = 53 bytes, so 447 is the longest message
    // that fits. A message of 400 gives 453 bytes uncut; one of 460 would give 513 and comes out
    // at 500.
    size_t whole = 24 + 1 + 4 + 1 + length + 1 + tail.size();
    EXPECT_EQ(n, std::min<size_t>(whole, 500)) << length;
  }
}

// ProgramDirectory keeps everything up to and including the last backslash, so a file name can
// follow directly, and gives an empty string when there is none. In the last case the directory
// has 3+250+1 = 254 characters and still fits; the 12 of the file name make 266, more than the 260
// bytes of path, and FileInDirectory must refuse.
TEST(NaiPaths, ProgramDirectoryAndItsFiles) {
  struct Case {
    std::string program, directory, file;
    bool fits;
  } cases[] = {
      {"C:\\Program Files\\Torvin\\naisvc.exe", "C:\\Program Files\\Torvin\\",
       "C:\\Program Files\\Torvin\\naisvcmc.dll", true},
      {"naisvc.exe", "", "naisvcmc.dll", true},
      {"C:\\" + std::string(250, 'd') + "\\naisvc.exe", "C:\\" + std::string(250, 'd') + "\\", "", false},
  };
  for (const Case& c : cases) {
    char directory[260], path[260];
    ProgramDirectory(c.program.c_str(), directory);
    EXPECT_EQ(std::string(directory), c.directory);
    EXPECT_EQ(FileInDirectory(directory, "naisvcmc.dll", path), c.fits);
    // After a refusal nothing is promised about what path holds, so it is compared only when the
    // name fitted.
    if (c.fits) {
      EXPECT_EQ(std::string(path), c.file);
    }
  }
}

}  // namespace
