// ShutDownCompanions: each companion found by its window title is asked
// whether it runs and, when it answers as a companion does, to close; then a
// pause of a second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "companion_protocol.h"
#include "import_patch.h"
#include "pause_record.h"
#include "support.h"
#include "uninst.h"
#include "zarnu_companions.h"

namespace {

using namespace zarnutest;

// Every message the shutdown sends: "<window title> <message name>".
std::vector<std::string> g_sent;
// Filled by SetUp and read by recorded_send, which has to keep the signature of SendMessageA and
// so can reach the registered numbers only through a global.
zarnu::CompanionMessages g_names{};
// The real SendMessageA behind the patch. It is null until shut_down sets it, so recorded_send
// must not be called before that.
decltype(&SendMessageA) g_send = nullptr;

// Stands in for SendMessageA while shut_down runs: it notes the window's title and the message's
// name, then passes the call on, so that a real companion gives the answer the shutdown acts on.
LRESULT WINAPI recorded_send(HWND window, UINT message, WPARAM w, LPARAM l) {
  char title[64] = {};
  GetWindowTextA(window, title, sizeof title);
  // The numbers are given out at run time, hence a chain of comparisons and not a switch. g_names
  // keeps the registered values even when a test zeroes one in its own copy, so a message sent as
  // 0 would be noted as "another".
  const char* name = message == g_names.mon_check    ? kZarnMonCheckMessage
                     : message == g_names.mon_close  ? kZarnMonCloseMessage
                     : message == g_names.diag_check ? kZarnDiagCheckMessage
                     : message == g_names.diag_close ? kZarnDiagCloseMessage
                                                     : "another";
  g_sent.push_back(std::string(title) + " " + name);
  return g_send(window, message, w, l);
}

struct Companions : ::testing::Test {
  zarnu::CompanionMessages messages{};
  void SetUp() override {
    zarnu::RegisterCompanionMessages(&messages);
    g_names = messages;
  }
  // Shuts down and returns the answer, checking the pause and noting the
  // messages sent (the shutdown is linked into this program, so it is this
  // program's Sleep and SendMessageA).
  LRESULT shut_down(const zarnu::CompanionMessages& m, std::vector<std::string>* sent = nullptr) {
    // Both replacements have to be in place before ShutDownCompanions is called, and they last
    // until this function returns.
    PauseRecord pause(GetModuleHandleA(nullptr));
    EXPECT_TRUE(pause.ok());
    pkttest::ImportPatch send(GetModuleHandleA(nullptr), "user32.dll", "SendMessageA",
                              reinterpret_cast<void*>(&recorded_send));
    EXPECT_TRUE(send.ok());
    // EXPECT_TRUE does not end the function, and ASSERT_TRUE cannot be used in one that returns a
    // value; the fallback keeps g_send callable when the patch failed.
    g_send = send.ok() ? send.original<decltype(&SendMessageA)>() : &SendMessageA;
    // Tests that loop over cases come through here several times, and each is to see its own
    // messages only.
    g_sent.clear();
    const LRESULT answer = zarnu::ShutDownCompanions(m);
    // The whole list is compared, so a missing pause, a second one or another length fails,
    // whichever companions were found.
    EXPECT_EQ(pause.pauses(), std::vector<DWORD>{1000});
    if (sent != nullptr) *sent = g_sent;
    return answer;
  }
};

TEST_F(Companions, MessagesAreRegisteredByName) {
  // RegisterWindowMessageA returns 0 on failure; without this check two failed registrations would
  // compare equal on the next line.
  EXPECT_NE(messages.mon_check, 0u);
  // Registering the same text again gives the same number, which is how the expected value is
  // obtained here.
  EXPECT_EQ(messages.mon_check, RegisterWindowMessageA("CheckZARNMonIsRunning"));
  EXPECT_EQ(messages.mon_close, RegisterWindowMessageA("CloseExitZARNMon"));
  EXPECT_EQ(messages.diag_check, RegisterWindowMessageA("CheckZARNDiagIsRunning"));
  EXPECT_EQ(messages.diag_close, RegisterWindowMessageA("CloseExitZARNDiag"));
}

// With no window to be found the answer is 0; the pause itself is checked within shut_down.
TEST_F(Companions, NeitherRunningStillPauses) { EXPECT_EQ(shut_down(messages), 0); }

TEST_F(Companions, BothRunningAreAskedToClose) {
  Process mon, diag;
  ASSERT_TRUE(start_companion("ZARNMon", "", &mon));
  ASSERT_TRUE(start_companion("ZARNDiag", "", &diag));
  // Their windows are known by title: the class is another name.
  char class_name[64] = {};
  GetClassNameA(FindWindowA(nullptr, "ZARNMon"), class_name, sizeof class_name);
  EXPECT_STRNE(class_name, "ZARNMon");
  std::vector<std::string> sent;
  EXPECT_EQ(shut_down(messages, &sent), static_cast<LRESULT>(kCompanionClosingReply));
  EXPECT_EQ(sent, (std::vector<std::string>{"ZARNMon CheckZARNMonIsRunning", "ZARNMon CloseExitZARNMon",
                                            "ZARNDiag CheckZARNDiagIsRunning", "ZARNDiag CloseExitZARNDiag"}));
  // Exit code 1 tells that the companion received its close message; expect_left_running relies on
  // 0 for one ended by WM_CLOSE.
  EXPECT_EQ(mon.exit_code(5000), 1u);
  EXPECT_EQ(diag.exit_code(5000), 1u);
}

// Ends a companion that is still running by WM_CLOSE: its exit code then
// tells that it never received its close message.
void expect_left_running(Process& process, const char* title, const char* what) {
  // A wait of 0 asks for the state at this moment: the process must have outlived the shutdown.
  EXPECT_EQ(process.exit_code(0), static_cast<DWORD>(STILL_ACTIVE)) << what << ": " << title;
  HWND window = FindWindowA(nullptr, title);
  ASSERT_NE(window, nullptr) << what << ": " << title;
  PostMessageA(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(process.exit_code(5000), 0u) << what << ": " << title << " was sent its close message";
}

TEST_F(Companions, OnlyTheAliveReplyEarnsTheCloseMessage) {
  struct Case {
    const char* what;
    std::string mon_args;
    // The answer follows ZARNMon alone: in the first case ZARNDiag is closed, yet the shutdown
    // returns 0.
    LRESULT answer;
    bool mon_closed;
    std::vector<std::string> sent;
  } cases[] = {
      {"another answer", "--answer 7", 0, false,
       {"ZARNMon CheckZARNMonIsRunning", "ZARNDiag CheckZARNDiagIsRunning", "ZARNDiag CloseExitZARNDiag"}},
      {"the alive reply", "", static_cast<LRESULT>(kCompanionClosingReply), true,
       {"ZARNMon CheckZARNMonIsRunning", "ZARNMon CloseExitZARNMon", "ZARNDiag CheckZARNDiagIsRunning",
        "ZARNDiag CloseExitZARNDiag"}},
  };
  // Companions are found by title, so both must have ended before the next round starts its own;
  // otherwise a leftover ZARNMon could be the one found.
  for (const Case& c : cases) {
    Process mon, diag;
    ASSERT_TRUE(start_companion("ZARNMon", c.mon_args, &mon)) << c.what;
    ASSERT_TRUE(start_companion("ZARNDiag", "", &diag)) << c.what;
    std::vector<std::string> sent;
    EXPECT_EQ(shut_down(messages, &sent), c.answer) << c.what;
    EXPECT_EQ(sent, c.sent) << c.what;
    // ZARNDiag is closed in both cases: an odd answer from ZARNMon does not keep the shutdown from
    // going on to the other.
    EXPECT_EQ(diag.exit_code(5000), 1u) << c.what;
    if (c.mon_closed) {
      EXPECT_EQ(mon.exit_code(5000), 1u) << c.what;
    } else {
      expect_left_running(mon, "ZARNMon", c.what);
    }
  }
}

TEST_F(Companions, ACompanionWithAnUnregisteredMessageIsSentNeither) {
  struct Case {
    const char* what;
    // A pointer to member lets each row of the table name the one field to be zeroed.
    UINT zarnu::CompanionMessages::*unregistered;
    bool mon_asked, diag_asked;
  } cases[] = {
      {"ZARNMon's check", &zarnu::CompanionMessages::mon_check, false, true},
      {"ZARNMon's close", &zarnu::CompanionMessages::mon_close, false, true},
      {"ZARNDiag's check", &zarnu::CompanionMessages::diag_check, true, false},
      {"ZARNDiag's close", &zarnu::CompanionMessages::diag_close, true, false},
  };
  for (const Case& c : cases) {
    Process mon, diag;
    ASSERT_TRUE(start_companion("ZARNMon", "", &mon)) << c.what;
    ASSERT_TRUE(start_companion("ZARNDiag", "", &diag)) << c.what;
    zarnu::CompanionMessages m = messages;
    // Zero is what a failed registration leaves. Only the copy is changed, so the fixture's
    // messages stay whole for the next round.
    m.*c.unregistered = 0;
    std::vector<std::string> sent;
    const LRESULT answer = shut_down(m, &sent);
    std::vector<std::string> expected;
    // A missing close message also suppresses the check: with mon_close at 0 ZARNMon is not even
    // asked, and only ZARNDiag's two messages are expected.
    if (c.mon_asked) expected = {"ZARNMon CheckZARNMonIsRunning", "ZARNMon CloseExitZARNMon"};
    if (c.diag_asked) expected.insert(expected.end(), {"ZARNDiag CheckZARNDiagIsRunning", "ZARNDiag CloseExitZARNDiag"});
    EXPECT_EQ(sent, expected) << c.what;
    EXPECT_EQ(answer, c.mon_asked ? static_cast<LRESULT>(kCompanionClosingReply) : 0) << c.what;
    if (c.mon_asked) {
      EXPECT_EQ(mon.exit_code(5000), 1u) << c.what;
    } else {
      expect_left_running(mon, "ZARNMon", c.what);
    }
    if (c.diag_asked) {
      EXPECT_EQ(diag.exit_code(5000), 1u) << c.what;
    } else {
      expect_left_running(diag, "ZARNDiag", c.what);
    }
  }
}

}  // namespace
