// ZARNPKT's process-wide behaviour on the Windows version this program plays:
// the platform tests, the last error, the driver build it opens, and loading
// by LoadLibraryA.
#include <gtest/gtest.h>

#include "import_patch.h"
#include "library_loader.h"
#include "platform.h"
#include "registry_layout.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

TEST(PktPlatform, TestsFollowTheVersion) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExA(&version));
  ASSERT_EQ(version.dwPlatformId, kPlatform.id) << "the prefix gives this program " << kPlatform.name;
  ASSERT_EQ(version.dwMajorVersion, kPlatform.major);
  ASSERT_EQ(version.dwMinorVersion, kPlatform.minor);
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(1), kNt ? 0u : kPlatform.major);
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(2), kNt ? kPlatform.major : 0u);
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), kPlatform.nt);
  EXPECT_EQ(lib.Z32I_IsWindows95(), kPlatform.win9x);
  EXPECT_EQ(lib.Z32I_IsWindows2000(), kPlatform.win2000);
  EXPECT_EQ(lib.Z32I_IsNTAfterWin2k(), kPlatform.nt_after_2k);
  EXPECT_EQ(lib.Z32I_Is9xAfterWin98(), kPlatform.after_98);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);  // the platform tests never touch it
}

BOOL WINAPI unreadable_version(LPOSVERSIONINFOA) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// The version as the system reports it, but of the other family.
BOOL WINAPI other_family(LPOSVERSIONINFOA version) {
  if (!GetVersionExA(version)) return FALSE;
  version->dwPlatformId = version->dwPlatformId == VER_PLATFORM_WIN32_NT ? VER_PLATFORM_WIN32_WINDOWS
                                                                         : VER_PLATFORM_WIN32_NT;
  return TRUE;
}

// A version that cannot be read is a platform of neither family, where the
// library does nothing.
TEST(PktPlatform, UnreadableVersionMeansNeitherFamily) {
  Library lib;
  ASSERT_TRUE(lib.load());
  ImportPatch patch(lib.module, "KERNEL32.dll", "GetVersionExA", reinterpret_cast<void*>(&unreadable_version));
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(VER_PLATFORM_WIN32_WINDOWS), 0u);
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(VER_PLATFORM_WIN32_NT), 0u);
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), 0);
  EXPECT_EQ(lib.Z32I_IsWindows95(), 0);
  EXPECT_EQ(lib.Z32I_IsWindows2000(), 0);
  EXPECT_EQ(lib.Z32I_IsNTAfterWin2k(), 0);
  EXPECT_EQ(lib.Z32I_Is9xAfterWin98(), 0);
  EXPECT_EQ(lib.Z32I_OpenAdapterA("\\Device\\E100B1"), nullptr);
  EXPECT_EQ(lib.Z32I_CloseAdapter(reinterpret_cast<HANDLE>(0x10)), 0);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
  EXPECT_STREQ(lib.Z32I_GetNetCardRegistryPath(), "Unknown");
  Z32I_ADAPTER_RECORD record{};
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfoBySubkey(&record, "0000"), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_STREQ(record.AdapterName, "0000");
}

// The key of installed adapters the library reads on this platform.
TEST(PktPlatform, RegistryKeyFollowsTheVersion) {
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_STREQ(lib.Z32I_GetNetCardRegistryPath(), kPlatform.win2000 ? kWin2000Key : kNt ? kNt4Key : k9xKey)
      << kPlatform.name;
}

// The family tests keep their first answer for the life of the load; the
// version record itself is read afresh by every platform query.
TEST(PktPlatform, FamilyTestsAreCachedOnFirstUse) {
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), kPlatform.nt);
  EXPECT_EQ(lib.Z32I_IsWindows95(), kPlatform.win9x);
  ImportPatch patch(lib.module, "KERNEL32.dll", "GetVersionExA", reinterpret_cast<void*>(&other_family));
  ASSERT_TRUE(patch.ok());
  EXPECT_EQ(lib.Z32I_IsWindowsNT(), kPlatform.nt);
  EXPECT_EQ(lib.Z32I_IsWindows95(), kPlatform.win9x);
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(kPlatform.id), 0u);
  EXPECT_EQ(lib.Z32I_OSGetPlatformVersion(3 - kPlatform.id), kPlatform.major);
}

// No driver of ours running: opening the driver installs nothing, and the
// last error says why (NT) or stays 0 (9x); it is read once.
TEST(PktPlatform, NoDriverRunningAndTheLastErrorReadOnce) {
  for (const char* name : {"ZARNPKT3", "ZARNPKT4", "ZARNPKT5"}) ASSERT_TRUE(remove_service(name)) << name;
  Library lib;
  ASSERT_TRUE(lib.load());
  EXPECT_EQ(lib.Z32I_OpenProtocolDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(lib.Z32I_GetLastError(), kNt ? ERROR_FILE_NOT_FOUND : 0u);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
  EXPECT_EQ(service_state("ZARNPKT4"), 0u);
  EXPECT_EQ(service_state("ZARNPKT5"), 0u);
  EXPECT_EQ(lib.Z32I_OpenAdapterW(L"\\Device\\E100B1"), nullptr);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
}

// With every build running, the library opens the one its platform uses: by
// major version exactly 5 on the NT family (2000, XP), ZARNPKT4 otherwise;
// ZARNPKT5 first on 9x.
TEST(PktPlatform, TheDriverBuildFollowsTheVersion) {
  for (const char* name : {"ZARNPKT3", "ZARNPKT4", "ZARNPKT5"}) ASSERT_TRUE(start_driver_service(name)) << name;
  StandIn three("ZARNPKT3"), four("ZARNPKT4"), five("ZARNPKT5");
  ASSERT_TRUE(three.ok() && four.ok() && five.ok());
  uint32_t before3 = three.state().opens, before4 = four.state().opens, before5 = five.state().opens;
  Library lib;
  ASSERT_TRUE(lib.load());
  HANDLE driver = lib.Z32I_OpenProtocolDriver();
  ASSERT_NE(driver, INVALID_HANDLE_VALUE);
  CloseHandle(driver);
  std::string d = kPlatform.driver;
  EXPECT_EQ(four.state().opens - before4, d == "ZARNPKT4" ? 1u : 0u) << kPlatform.name;
  EXPECT_EQ(five.state().opens - before5, d == "ZARNPKT5" ? 1u : 0u) << kPlatform.name;
  EXPECT_EQ(three.state().opens - before3, 0u);
  if (!kNt) {  // without ZARNPKT5, the 9x device name
    ASSERT_TRUE(remove_service("ZARNPKT5"));
    driver = lib.Z32I_OpenProtocolDriver();
    ASSERT_NE(driver, INVALID_HANDLE_VALUE);
    CloseHandle(driver);
    EXPECT_EQ(three.state().opens - before3, 1u);
  }
  for (const char* name : {"ZARNPKT3", "ZARNPKT4", "ZARNPKT5"}) EXPECT_TRUE(remove_service(name)) << name;
}

// The section as another process sees it: this one alone counts 1 while
// the library is loaded, 0 after.
TEST(PktPlatform, LoadLibraryCountsThisProcessOnce) {
  Library lib;
  ASSERT_TRUE(lib.load());
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "SkeinGShared");
  ASSERT_NE(mapping, nullptr);
  auto* shared = static_cast<const Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->ProcessCount, 1);
  Library again;  // a second load in one process is not a second process
  ASSERT_TRUE(again.load());
  EXPECT_EQ(shared->ProcessCount, 1);
  again.unload();
  lib.unload();
  EXPECT_EQ(shared->ProcessCount, 0);
  UnmapViewOfFile(shared);
  CloseHandle(mapping);
}

}  // namespace
