// The simulated machine's calls that need no driver: version, last error,
// events and waits, files and paths, DOS device names, security records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "win32.h"

namespace {

using simwin::Machine;

TEST(SimWinVersion, ReportsTheMachineVersion) {
  struct Case {
    DWORD platform, major, minor;
  } cases[] = {{VER_PLATFORM_WIN32_NT, 5, 0}, {VER_PLATFORM_WIN32_NT, 5, 1}, {VER_PLATFORM_WIN32_WINDOWS, 4, 10},
               {VER_PLATFORM_WIN32_WINDOWS, 4, 0}, {VER_PLATFORM_WIN32_NT, 4, 0}};
  Machine machine;
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  // Asked before any set_version(), so this pins down the default machine: NT 5.0.
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  for (const Case& c : cases) {
    machine.set_version(c.platform, c.major, c.minor);
    OSVERSIONINFOA got{};
    got.dwOSVersionInfoSize = sizeof got;
    ASSERT_TRUE(GetVersionExA(&got));
    EXPECT_EQ(got.dwPlatformId, c.platform);
    EXPECT_EQ(got.dwMajorVersion, c.major);
    EXPECT_EQ(got.dwMinorVersion, c.minor);
  }
}

TEST(SimWinVersion, RefusesAWrongSizeAndFailsOnRequest) {
  Machine machine;
  // The structure has 148 bytes. 147 and 149 are one off on either side, and 156 is the size of
  // the extended OSVERSIONINFOEXA, which this machine also refuses.
  for (DWORD size : {0u, 147u, 149u, 156u}) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = size;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExA(&info)) << size;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The size is right this time, so only the switch can make the call fail.
  machine.fail_version(true);
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_FALSE(GetVersionExA(&info));
}

// Needs no Machine: the last error is kept per thread, so the code the other thread sets must not
// show up here after the join.
TEST(SimWinErrors, LastErrorBelongsToTheThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  DWORD seen_in_thread = 0;
  std::thread other([&] {
    SetLastError(ERROR_ACCESS_DENIED);
    seen_in_thread = GetLastError();
  });
  other.join();
  EXPECT_EQ(seen_in_thread, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SimWinEvents, ManualResetStaysSignalledAutoResetDoesNot) {
  Machine machine;
  for (BOOL manual : {TRUE, FALSE}) {
    HANDLE event = CreateEventA(nullptr, manual, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The second wait is where the kinds differ: the first one used up the signal of the
    // auto-reset event, while the manual-reset event stays signalled until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(event, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << "manual=" << manual;
    // For the auto-reset event there is nothing left to reset, and the call must succeed all the
    // same.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
  }
  // An event created signalled needs no SetEvent to satisfy its first wait.
  HANDLE initially_set = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initially_set, 0), WAIT_OBJECT_0);
  CloseHandle(initially_set);
}

TEST(SimWinEvents, AWaitEndsWhenAnotherThreadSignals) {
  Machine machine;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(event);
  });
  // The wait has no time limit, so a signal that gets lost makes this test hang instead of fail.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST(SimWinHandles, UnknownHandlesAreRefused) {
  Machine machine;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(event, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(event));
  // A handle that was valid until it was closed, a null one and INVALID_HANDLE_VALUE must all be
  // refused alike. The closed one shows that closing really retires the value.
  for (HANDLE h : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  }
}

TEST(SimWinTime, SleepIsRecordedAndFrequencyIsTheMachines) {
  Machine machine;
  // The sleeps add up to 10.1 seconds but must take less than one: a plain Sleep is written to the
  // call log and not waited out.
  auto start = std::chrono::steady_clock::now();
  Sleep(100);
  Sleep(10000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(machine.calls(), (std::vector<std::string>{"Sleep 100", "Sleep 10000"}));
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // The frequency of a machine on which none was set.
  EXPECT_EQ(frequency.QuadPart, 3579545);
  machine.set_performance_frequency(1000000);
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000);
}

TEST(SimWinFiles, CreateReadWriteAndDispositions) {
  Machine machine;
  // Adding the file also makes its directory exist, which the CREATE_NEW below needs; in a
  // directory that does not exist it fails with ERROR_PATH_NOT_FOUND.
  machine.add_file("C:\\Zarn\\Old.txt", "old");
  HANDLE file = CreateFileA("c:\\ZARN\\new.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(file);
  EXPECT_EQ(machine.file_contents("C:\\Zarn\\new.txt"), "hello");

  // The name matches whatever its case.
  file = CreateFileA("C:\\zarn\\OLD.TXT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
  // The buffer is larger than the file, so the byte count and not the buffer size gives the end of
  // the text.
  EXPECT_EQ(std::string(buffer, read), "old");
  CloseHandle(file);

  struct Case {
    const char* path;
    DWORD disposition;
    DWORD error;
  } failures[] = {{"C:\\Zarn\\Old.txt", CREATE_NEW, ERROR_FILE_EXISTS},
                  {"C:\\Zarn\\Missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
                  {"C:\\NoDir\\Missing.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
                  {"C:\\NoDir\\New.txt", CREATE_NEW, ERROR_PATH_NOT_FOUND}};
  for (const Case& c : failures) {
    SetLastError(0);
    EXPECT_EQ(CreateFileA(c.path, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(SimWinFiles, DeleteOnCloseRemovesTheFile) {
  Machine machine;
  HANDLE file = CreateFileA("C:\\scratch.tmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file has to exist for as long as the handle is open; only closing removes it.
  EXPECT_TRUE(machine.file_exists("C:\\scratch.tmp"));
  CloseHandle(file);
  EXPECT_FALSE(machine.file_exists("C:\\scratch.tmp"));
}

TEST(SimWinPaths, ShortPathsOfExistingFiles) {
  Machine machine;
  // Short names depend on what exists: the lookup works only for paths added here, and it accepts
  // them in long or short form and in any case.
  machine.add_file("C:\\Program Files\\Zarn Networks\\ZARNPKT.DLL");
  machine.add_file("C:\\Program Files\\Zarn Networks\\Driver Package.inf");
  machine.add_file("C:\\windows\\system\\zarnpkt3.vxd");
  struct Case {
    const char* path;
    const char* short_path;
  } cases[] = {
      {"C:\\Program Files\\Zarn Networks\\ZARNPKT.DLL", "C:\\PROGRA~1\\ZARNNE~1\\ZARNPKT.DLL"},
      {"c:\\program files\\zarn networks\\Driver Package.inf", "C:\\PROGRA~1\\ZARNNE~1\\DRIVER~1.INF"},
      {"C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD", "C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD"},
      {"C:\\windows\\system\\zarnpkt3.vxd", "C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD"},
      {"C:\\PROGRA~1\\ZARNNE~1\\zarnpkt.dll", "C:\\PROGRA~1\\ZARNNE~1\\ZARNPKT.DLL"},
  };
  for (const Case& c : cases) {
    char out[MAX_PATH] = {};
    DWORD n = GetShortPathNameA(c.path, out, sizeof out);
    EXPECT_EQ(std::string(out), c.short_path) << c.path;
    // On success the result is the length without the terminator, unlike the size reported for a
    // buffer that is too small.
    EXPECT_EQ(n, std::strlen(c.short_path)) << c.path;
  }
  // In place, as callers do.
  char buffer[MAX_PATH] = "C:\\Program Files\\Zarn Networks\\ZARNPKT.DLL";
  // Input and output are the same buffer, so the function must be done with the long path before
  // it writes the short one.
  EXPECT_EQ(GetShortPathNameA(buffer, buffer, sizeof buffer), std::strlen("C:\\PROGRA~1\\ZARNNE~1\\ZARNPKT.DLL"));
  EXPECT_STREQ(buffer, "C:\\PROGRA~1\\ZARNNE~1\\ZARNPKT.DLL");
  // Too small: the size needed, including the terminator.
  char tiny[4] = {};
  // The short path has 30 characters, so the answer is 31. A result larger than the buffer is how
  // a caller notices that nothing usable was written.
  EXPECT_EQ(GetShortPathNameA("C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD", tiny, sizeof tiny),
            std::strlen("C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD") + 1);
  // A missing file and a missing directory give the same error here, unlike in CreateFileA.
  for (const char* missing : {"C:\\Program Files\\Nothing.dll", "C:\\No Such Dir\\X.DLL"}) {
    SetLastError(0);
    EXPECT_EQ(GetShortPathNameA(missing, buffer, sizeof buffer), 0u) << missing;
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << missing;
  }
}

TEST(SimWinPaths, ModuleFileNameWithTruncation) {
  Machine machine;
  const std::string path = "C:\\WINDOWS\\SYSTEM32\\ZARNPKT.DLL";
  char out[MAX_PATH];
  // A machine without a set module path answers with this system directory path.
  EXPECT_EQ(GetModuleFileNameA(nullptr, out, sizeof out), path.size());
  EXPECT_EQ(out, path);
  machine.set_module_path("C:\\Zarn\\Z.DLL");
  // The path has 13 characters. Size 14 just fits it with the terminator; size 13 also returns 13
  // but holds only 12 characters, so the return value alone cannot show the cut and the last error
  // has to. Size 4 leaves "C:\".
  struct Case {
    DWORD size;
    DWORD result;
    const char* text;
    DWORD error;
  } cases[] = {{64, 13, "C:\\Zarn\\Z.DLL", ERROR_SUCCESS},
               {14, 13, "C:\\Zarn\\Z.DLL", ERROR_SUCCESS},
               {13, 13, "C:\\Zarn\\Z.DL", ERROR_INSUFFICIENT_BUFFER},
               {4, 4, "C:\\", ERROR_INSUFFICIENT_BUFFER}};
  for (const Case& c : cases) {
    // Filled with x, so the string compared below ends where it should only if the function writes
    // the terminator itself, also when it cuts the path.
    std::memset(out, 'x', sizeof out);
    SetLastError(12345);
    // The module handle is made up; the machine answers with the path set above.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), out, c.size), c.result) << c.size;
    EXPECT_STREQ(out, c.text) << c.size;
    if (c.error != ERROR_SUCCESS) {
      EXPECT_EQ(GetLastError(), c.error) << c.size;
    }
  }
}

TEST(SimWinDosDevices, DefineQueryAndRemove) {
  Machine machine;
  char target[64];
  SetLastError(0);
  EXPECT_EQ(QueryDosDeviceA("ZARN_E100", target, sizeof target), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "ZARN_E100", "\\Device\\E100B1"));
  std::memset(target, 'x', sizeof target);
  DWORD n = QueryDosDeviceA("zarn_e100", target, sizeof target);
  // The result is a list of strings: 14 characters, their terminator and a second zero that ends
  // the list, 16 in all. The explicit length keeps both zeros in the expected string.
  const std::string expected("\\Device\\E100B1\0\0", 16);
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(std::string(target, n), expected);
  // 8 bytes cannot hold the target, and the error differs from the one for an unknown name, so a
  // caller knows to try again with more room.
  EXPECT_EQ(QueryDosDeviceA("ZARN_E100", target, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  DWORD remove = DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE;
  // With DDD_EXACT_MATCH_ON_REMOVE a different target must not remove the definition, which the
  // query after it confirms.
  EXPECT_FALSE(DefineDosDeviceA(remove, "ZARN_E100", "\\Device\\Other"));
  EXPECT_NE(QueryDosDeviceA("ZARN_E100", target, sizeof target), 0u);
  EXPECT_TRUE(DefineDosDeviceA(remove, "ZARN_E100", "\\Device\\E100B1"));
  EXPECT_EQ(QueryDosDeviceA("ZARN_E100", target, sizeof target), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SimWinSecurity, SidAclAndDescriptorRecords) {
  Machine machine;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &admins));
  // A SID takes 8 bytes plus 4 for each sub-authority: 16 with two of them, and 12 for the system
  // SID with one.
  ASSERT_EQ(GetLengthSid(admins), 16u);
  // Revision 1, two sub-authorities, the 6-byte authority with its 5 in the last byte, then 32 and
  // 544 (0x220) with the low byte first.
  const BYTE expected_sid[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  EXPECT_EQ(std::memcmp(admins, expected_sid, 16), 0);
  PSID system = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system));
  EXPECT_EQ(GetLengthSid(system), 12u);

  // Two ACEs: 8 + (8 + 16) + (8 + 12) = 52 bytes.
  alignas(4) BYTE acl_bytes[64] = {};
  auto* acl = reinterpret_cast<PACL>(acl_bytes);
  // The ACL is told 52 bytes although the array has 64, so the third entry must be refused by the
  // ACL's own size and not by the array's end.
  ASSERT_TRUE(InitializeAcl(acl, 52, ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins));
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, system));
  EXPECT_EQ(acl->AceCount, 2);
  EXPECT_EQ(acl->AclSize, 52);
  // The first entry follows the 8-byte ACL header. It holds its type and size, the access mask at
  // 4 and the SID from 8, so 8 + 16 = 24 bytes for the administrators.
  const BYTE* first = acl_bytes + 8;
  EXPECT_EQ(first[0], 0);   // access allowed
  EXPECT_EQ(first[2], 24);  // its size
  DWORD mask;
  std::memcpy(&mask, first + 4, 4);
  EXPECT_EQ(mask, GENERIC_ALL);
  EXPECT_EQ(std::memcmp(first + 8, expected_sid, 16), 0);
  SetLastError(0);
  EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ, system));  // no room for a third
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  BYTE descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH];
  EXPECT_FALSE(InitializeSecurityDescriptor(descriptor, 2));
  ASSERT_TRUE(InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_TRUE(SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE));
  // All zeros, so it lacks the revision that InitializeSecurityDescriptor writes and has to be
  // refused.
  BYTE garbage[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
  EXPECT_FALSE(SetSecurityDescriptorDacl(garbage, TRUE, acl, FALSE));
  // FreeSid returns null when it has freed the SID.
  EXPECT_EQ(FreeSid(admins), nullptr);
  EXPECT_EQ(FreeSid(system), nullptr);
}

TEST(SimWinSecurity, FailsOnRequest) {
  Machine machine;
  // One switch makes both the descriptor and the SID calls fail with ERROR_NOT_ENOUGH_MEMORY, so
  // callers' error paths can be tested.
  machine.fail_security(true);
  BYTE descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH];
  SetLastError(0);
  EXPECT_FALSE(InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  SetLastError(0);
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // A failed allocation leaves the caller's pointer as it was, so there is nothing to free.
  EXPECT_EQ(sid, nullptr);
}

TEST(SimWinMemory, LocalAllocZeroesAndInterlockedCounts) {
  auto* block = static_cast<LONG*>(LocalAlloc(LPTR, 4 * sizeof(LONG)));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(block[i], 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([block] {
      // Four threads add 1000 each to the same value; if the increment were not atomic, some could
      // be lost and the total would fall short of 4000.
      for (int i = 0; i < 1000; ++i) InterlockedIncrement(block);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*block, 4000);
  // The decrement returns the new value and not the old one.
  EXPECT_EQ(InterlockedDecrement(block), 3999);
  EXPECT_EQ(LocalFree(block), nullptr);
}

}  // namespace
