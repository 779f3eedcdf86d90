// ShutDownCompanions: each companion found by its window title is asked
// whether it runs and, when it answers as a companion does, to close; then a
// pause of a second.
#include <gtest/gtest.h>

#include "companion_protocol.h"
#include "pause_record.h"
#include "support.h"
#include "uninst.h"
#include "zarnu_companions.h"

namespace {

using namespace zarnutest;

struct Companions : ::testing::Test {
  zarnu::CompanionMessages messages{};
  void SetUp() override { zarnu::RegisterCompanionMessages(&messages); }
  // Shuts down and returns the answer, checking the pause (the shutdown is
  // linked into this program, so it is this program's Sleep).
  LRESULT shut_down(const zarnu::CompanionMessages& m) {
    PauseRecord pause(GetModuleHandleA(nullptr));
    EXPECT_TRUE(pause.ok());
    const LRESULT answer = zarnu::ShutDownCompanions(m);
    EXPECT_EQ(pause.pauses(), std::vector<DWORD>{1000});
    return answer;
  }
};

TEST_F(Companions, MessagesAreRegisteredByName) {
  EXPECT_NE(messages.mon_check, 0u);
  EXPECT_EQ(messages.mon_check, RegisterWindowMessageA("CheckZARNMonIsRunning"));
  EXPECT_EQ(messages.mon_close, RegisterWindowMessageA("CloseExitZARNMon"));
  EXPECT_EQ(messages.diag_check, RegisterWindowMessageA("CheckZARNDiagIsRunning"));
  EXPECT_EQ(messages.diag_close, RegisterWindowMessageA("CloseExitZARNDiag"));
}

TEST_F(Companions, NeitherRunningStillPauses) { EXPECT_EQ(shut_down(messages), 0); }

TEST_F(Companions, BothRunningAreAskedToClose) {
  Process mon, diag;
  ASSERT_TRUE(start_companion("ZARNMon", "", &mon));
  ASSERT_TRUE(start_companion("ZARNDiag", "", &diag));
  EXPECT_EQ(shut_down(messages), static_cast<LRESULT>(kCompanionClosingReply));
  EXPECT_EQ(mon.exit_code(5000), 1u);
  EXPECT_EQ(diag.exit_code(5000), 1u);
}

TEST_F(Companions, OnlyTheAliveReplyEarnsTheCloseMessage) {
  struct Case {
    const char* what;
    std::string mon_args;
    bool registered;
    LRESULT answer;
    bool mon_closed;
  } cases[] = {
      {"another answer", "--answer 7", true, 0, false},
      {"the alive reply", "", true, static_cast<LRESULT>(kCompanionClosingReply), true},
      {"check message not registered", "", false, 0, false},
  };
  for (const Case& c : cases) {
    Process mon, diag;
    ASSERT_TRUE(start_companion("ZARNMon", c.mon_args, &mon)) << c.what;
    ASSERT_TRUE(start_companion("ZARNDiag", "", &diag)) << c.what;
    zarnu::CompanionMessages m = messages;
    if (!c.registered) m.mon_check = 0;
    EXPECT_EQ(shut_down(m), c.answer) << c.what;
    EXPECT_EQ(diag.exit_code(5000), 1u) << c.what;
    if (c.mon_closed) {
      EXPECT_EQ(mon.exit_code(5000), 1u) << c.what;
    } else {
      EXPECT_EQ(mon.exit_code(0), static_cast<DWORD>(STILL_ACTIVE)) << c.what;
      HWND window = FindWindowA(nullptr, "ZARNMon");
      ASSERT_NE(window, nullptr);
      PostMessageA(window, WM_CLOSE, 0, 0);
      EXPECT_EQ(mon.exit_code(5000), 0u) << c.what << ": never sent the close message";
    }
  }
}

}  // namespace
