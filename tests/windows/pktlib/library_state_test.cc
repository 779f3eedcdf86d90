// ZARNPKT's process-wide state against the simulated machine: the platform
// tests, the last error and the section that all its processes share.
#include <gtest/gtest.h>

#include <string>

#include "library_loader.h"
#include "machine.h"
#include "support/runner.h"

namespace {

using pkttest::Library;
using simwin::Machine;

// Checks each platform test against a table of versions. The row {2, 5, 1} expects the NT, Windows
// 2000 and NT-after-2000 tests to hold, so 5.1 counts as Windows 2000 here while 6.0 does not.
TEST(PktLibrary, PlatformTestsFollowTheMachine) {
  struct Row {
    DWORD platform, major, minor;
    int nt, win9x, win2000, nt_after_2k, after_98;
    // The major version as asked for platform 1 and for platform 2; the one that is not the
    // machine's platform gives 0.
    DWORD version1, version2;
  } rows[] = {
      {1, 4, 0, 0, 1, 0, 0, 0, 4, 0},   {1, 4, 10, 0, 1, 0, 0, 1, 4, 0},  {1, 4, 90, 0, 1, 0, 0, 1, 4, 0},
      {2, 3, 51, 1, 0, 0, 0, 0, 0, 3},  {2, 4, 0, 1, 0, 0, 0, 0, 0, 4},   {2, 5, 0, 1, 0, 1, 1, 0, 0, 5},
      {2, 5, 1, 1, 0, 1, 1, 0, 0, 5},   {2, 6, 0, 1, 0, 0, 1, 0, 0, 6},
  };
  for (const Row& r : rows) {
    // A new machine and a new load for each row, because the library caches its family answers.
    // The library is declared second so that it is unloaded before the machine goes away.
    Machine machine;
    machine.set_version(r.platform, r.major, r.minor);
    Library lib;
    ASSERT_TRUE(lib.load());
    std::string row = std::to_string(r.platform) + ", " + std::to_string(r.major) + "." + std::to_string(r.minor);
    EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(1), r.version1) << row;
    EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(2), r.version2) << row;
    EXPECT_EQ(lib.Z32I_IsWindowsNT(), r.nt) << row;
    EXPECT_EQ(lib.Z32I_IsWindows95(), r.win9x) << row;
    EXPECT_EQ(lib.Z32I_IsWindows2000(), r.win2000) << row;
    EXPECT_EQ(lib.Z32I_IsNTAfterWin2k(), r.nt_after_2k) << row;
    EXPECT_EQ(lib.Z32I_Is9xAfterWin98(), r.after_98) << row;
  }
}

// Changes the machine's platform under a loaded library, to tell the cached answers from those
// worked out on each call.
TEST(PktLibrary, FamilyTestsAreCachedOnFirstUse) {
  Machine machine;
  machine.set_version(2, 4, 0);
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), 1);
  machine.set_version(1, 4, 10);  // the cache keeps the first answer
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), 1);
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(2), 0u);  // the version record itself is read afresh
}

TEST(PktLibrary, UnreadableVersionMeansNeitherFamily) {
  Machine machine;
  machine.fail_version(true);
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(2), 0u);
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), 0);
  EXPECT_EQ(lib.Z32I_IsWindows95(), 0);
  // Null here, unlike the INVALID_HANDLE_VALUE that a failed open gives on a known family.
  EXPECT_EQ(lib.Z32I_OpenAdapterA("\\Device\\E100B1"), nullptr);  // a platform of neither family
  // The handle is made up; the call is expected to return 0 for it.
  EXPECT_EQ(lib.Z32I_CloseAdapter(reinterpret_cast<HANDLE>(0x10)), 0);
}

// Reading the library's last error also resets it to 0, so a second read finds nothing.
TEST(PktLibrary, LastErrorIsReadOnce) {
  Machine machine;
  machine.set_version(2, 5, 1);
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.Z32I_OpenProtocolDriver(), INVALID_HANDLE_VALUE);  // no driver running
  EXPECT_EQ(lib.Z32I_GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
  EXPECT_FALSE(machine.service("ZARNPKT5").has_value());  // nothing was installed
  // This call fails with null and leaves no error behind.
  EXPECT_EQ(lib.Z32I_OpenAdapterW(L"x"), nullptr);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
}

// The shared section as another user of the machine sees it.
struct SectionView {
  // Both members stay null when their step fails, so users must check state before reading through
  // it.
  HANDLE mapping = nullptr;
  Z32I_SHARED_STATE* state = nullptr;
  SectionView() {
    // When the library has already created the section, this opens that same one by name. The 8
    // bytes are the size of Z32I_SHARED_STATE.
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "SkeinGShared");
    if (mapping != nullptr) state = static_cast<Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  }
  ~SectionView() {
    if (state != nullptr) UnmapViewOfFile(state);
    if (mapping != nullptr) CloseHandle(mapping);
  }
};

// Follows the process count through one load here, a second process and the final unload. The
// test's own view keeps the section in being, so the count can still be read once the library is
// gone.
TEST(PktLibrary, TheSectionCountsProcesses) {
  Machine machine;
  Library lib;
  ASSERT_TRUE(lib.load());
  SectionView view;
  ASSERT_NE(view.state, nullptr);
  EXPECT_EQ(view.state->ProcessCount, 1);
  // Cleared so that the check after the child's exit would notice if the second process had set
  // it.
  view.state->UnloadOnLastDetach = 0;
  // A second real process loading the library finds the count at 1 and raises it to 2.
  testsupport::Result second = testsupport::run(
      testsupport::Invocation{.argv = {PKTLIB_PROCESS_PATH, "count"}, .env = {"TRUNXWIN_ROOT=" + machine.root()}}, "",
      30);
  // The child gets this machine's root in its environment, so it joins the same section instead of
  // starting its own at 1.
  EXPECT_EQ(second.out, "count 2\n");
  EXPECT_EQ(second.exit_status, 0);
  // The child's detach took its own count back off.
  EXPECT_EQ(view.state->ProcessCount, 1);
  EXPECT_EQ(view.state->UnloadOnLastDetach, 0);
  lib.unload();
  EXPECT_EQ(view.state->ProcessCount, 0);
}

// Runs the last detach with the flag set and cleared: the running driver service must end up
// stopped in the first case and still running in the second.
TEST(PktLibrary, LastDetachStopsTheDriverOnlyWhenFlagged) {
  for (BYTE flag : {BYTE{1}, BYTE{0}}) {
    Machine machine;
    machine.set_version(2, 5, 0);
    machine.add_service({.name = "ZARNPKT5", .display_name = "ZARNPKT5 Protocol Driver", .state = SERVICE_RUNNING});
    Library lib;
    ASSERT_TRUE(lib.load());
    {
      // The view lives in its own block so that it is closed before the unload. The flag survives
      // because the library still holds the section.
      SectionView view;
      ASSERT_NE(view.state, nullptr);
      view.state->UnloadOnLastDetach = flag;
    }
    lib.unload();
    // The flag is printed as int, since a BYTE would come out as a character.
    EXPECT_EQ(machine.service("ZARNPKT5")->state, flag ? SERVICE_STOPPED : SERVICE_RUNNING) << int(flag);
  }
}

// The section must be created whether or not a security descriptor can be built; the machine's
// call log shows which of the two was used.
TEST(PktLibrary, SectionSecurityFallsBackToTheDefault) {
  for (bool fail : {false, true}) {
    Machine machine;
    machine.fail_security(fail);
    Library lib;
    ASSERT_TRUE(lib.load()) << fail;
    std::string expected = fail ? "security=default" : "security=descriptor";
    bool seen = false;
    for (const std::string& call : machine.calls()) {
      // Matches calls that begin with this text. If there are several, the last one decides, and
      // with none seen stays false.
      if (call.find("CreateFileMappingA SkeinGShared") == 0) seen = call.find(expected) != std::string::npos;
    }
    EXPECT_TRUE(seen) << fail;
  }
}

}  // namespace

namespace {

// Without the shared section the library refuses its process attach, both for LoadLibraryA and for
// a program linked against it.
TEST(PktLibrary, NoSectionNoLibrary) {
  Machine machine;
  machine.fail_mapping(true);
  Library lib;
  EXPECT_FALSE(lib.load());  // refused at run time
  // The code Windows gives when a library's entry point returns FALSE on attach.
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  // A program linked against it ends as a program whose library failed to initialise.
  testsupport::Result r = testsupport::run(
      testsupport::Invocation{.argv = {PKTLIB_PROCESS_PATH, "count"}, .env = {"TRUNXWIN_ROOT=" + machine.root()}}, "",
      30);
  EXPECT_EQ(r.exit_status, 66);
  // No count was printed, so the program did not get as far as its own work.
  EXPECT_EQ(r.out, "");
}

}  // namespace
