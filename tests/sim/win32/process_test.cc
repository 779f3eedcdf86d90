// What takes more than one process or a real shared object: named sections
// shared by two programs, and DLLs loaded by LoadLibraryA or with a program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "device.h"
#include "machine.h"
#include "support/runner.h"
#include "win32.h"

namespace {

using simwin::Machine;
using testsupport::Invocation;
using testsupport::Process;
using testsupport::TempDir;

// Runs helper programs and loads real shared objects against a simulated machine that each test
// sets up first. The section tests compare the counter printed by a client program with what other
// processes see in the same memory. The library tests load a DLL here or start a program linked
// with it, then read the log its DllMain appends to, since that file outlives both the unload and
// the child. The last test loads a DLL with its own copy of the simulator and checks that both
// sides still work on one set of state.
const std::string kSectionClient = SECTION_CLIENT_PATH;
const std::string kTestDll = TEST_DLL_PATH;
const std::string kDllProgram = DLL_PROGRAM_PATH;
const std::string kPrivateCopyDll = PRIVATE_COPY_DLL_PATH;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SimWinSection, TwoProcessesShareANamedSection) {
  Machine machine;  // the programs find it through TRUNXWIN_ROOT
  auto first = Process::start(Invocation{.argv = {kSectionClient, "SkeinGShared"}});
  // The client prints its line after incrementing, so waiting for the newline fixes the order.
  // Without it, either program could be the one that creates the section.
  ASSERT_TRUE(first->wait_for_output("\n", 10)) << first->err();
  EXPECT_EQ(first->out(), "existed=0 count=1\n");

  // Empty input closes the client's standard input at once, so it prints both lines and exits. The
  // first client still holds the section: 1 from it plus this increment gives 2.
  testsupport::Result second = testsupport::run(Invocation{.argv = {kSectionClient, "SkeinGShared"}}, "", 10);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, "existed=1 count=2\nfinal=2\n");

  // End of input makes the first client read the counter again. It added only 1 itself, so final=2
  // shows that it sees the other process's write.
  first->close_input();
  testsupport::Result done = first->finish(10);
  EXPECT_EQ(done.exit_status, 0) << done.err;
  EXPECT_EQ(done.out, "existed=0 count=1\nfinal=2\n");

  // Both programs closed it: the next one starts a fresh, zeroed section.
  SetLastError(12345);
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "SkeinGShared");
  ASSERT_NE(section, nullptr);
  // Success has to overwrite the 12345 set above, because callers such as the section client tell
  // a new section from an existing one by the last error alone.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* counter = static_cast<LONG*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*counter, 0);
  // A second handle in this process sees the same memory and is told it existed.
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "SkeinGShared");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* view = static_cast<LONG*>(MapViewOfFile(again, FILE_MAP_WRITE, 0, 0, 0));
  *counter = 42;
  EXPECT_EQ(*view, 42);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(UnmapViewOfFile(counter));
  // The address stopped being a view with the call before, so unmapping it twice is an error.
  EXPECT_FALSE(UnmapViewOfFile(counter));
  CloseHandle(again);
  CloseHandle(section);
}

TEST(SimWinSection, RecordsSecurityAndFailsOnRequest) {
  Machine machine;
  BYTE descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH];
  ASSERT_TRUE(InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
  HANDLE with = CreateFileMappingA(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 8, "SkeinGShared");
  HANDLE without = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "SkeinGShared");
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  // The log is compared whole, so another logged call before this point would break the test.
  // Opening a section that already exists is recorded too, with its own security argument.
  EXPECT_EQ(machine.calls(), (std::vector<std::string>{"CreateFileMappingA SkeinGShared security=descriptor",
                                                       "CreateFileMappingA SkeinGShared security=default"}));
  // The handle is still valid here; only the mapping step is made to fail.
  machine.fail_map_view(true);
  EXPECT_EQ(MapViewOfFile(with, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  CloseHandle(with);
  CloseHandle(without);
  machine.fail_mapping(true);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "SkeinGShared"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

class SimWinLibrary : public ::testing::Test {
 protected:
  // The log path travels in the environment, so it reaches a DLL loaded into this process as well
  // as one loaded by a child program, which inherits it.
  void SetUp() override { ::setenv("SIMWIN_TEST_DLL_LOG", log_.c_str(), 1); }
  // The environment belongs to the whole test process: a leftover SIMWIN_TEST_DLL_FAIL would make
  // the DLL refuse to load in later tests.
  void TearDown() override {
    ::unsetenv("SIMWIN_TEST_DLL_LOG");
    ::unsetenv("SIMWIN_TEST_DLL_FAIL");
  }
  template <typename F>
  F proc(HMODULE module, const char* name) {
    // Going through void (*)() avoids GCC's warning about casts between unlike function types. A
    // missing export stays null, so callers assert on the result before using it.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
  }

  Machine machine_;
  TempDir dir_;
  // Built from dir_, so it must be declared after it.
  std::string log_ = dir_.path() + "/dll.log";
};

TEST_F(SimWinLibrary, LoadLibraryAttachesOnceAndFreeLibraryDetaches) {
  // DllMain asks for its module path while attaching, so this has to be set before the load.
  machine_.set_module_path("C:\\Zarn\\TESTDLL.DLL");
  HMODULE module = LoadLibraryA(kTestDll.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  auto attaches = proc<int (*)()>(module, "TestDllAttaches");
  auto detaches = proc<int (*)()>(module, "TestDllDetaches");
  auto instance = proc<HINSTANCE (*)()>(module, "TestDllInstance");
  ASSERT_TRUE(attaches && detaches && instance);
  EXPECT_EQ(attaches(), 1);
  EXPECT_EQ(detaches(), 0);
  EXPECT_EQ(instance(), module);  // DllMain's HINSTANCE is the module handle

  // A second load of a loaded library only counts.
  EXPECT_EQ(LoadLibraryA(kTestDll.c_str()), module);
  EXPECT_EQ(attaches(), 1);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(detaches(), 0);
  EXPECT_EQ(slurp(log_), "attach C:\\Zarn\\TESTDLL.DLL\n");
  // The load count goes 1, 2, 1, 0, and only the last step runs the detach. The function pointers
  // may now refer to unloaded code, so from here the log is checked instead of detaches().
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(slurp(log_), "attach C:\\Zarn\\TESTDLL.DLL\ndetach C:\\Zarn\\TESTDLL.DLL\n");
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(LoadLibraryA(kTestDll.c_str()), "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
}

TEST_F(SimWinLibrary, WindowsNamesMapToSharedObjects) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("ZARNTEST.DLL"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  machine_.add_library("C:\\WINDOWS\\SYSTEM32\\ZARNTEST.DLL", kTestDll);
  EXPECT_TRUE(machine_.file_exists("C:\\WINDOWS\\SYSTEM32\\ZARNTEST.DLL"));
  // Case, a missing extension and a full path must not matter. Each pass frees the library again,
  // so every spelling is looked up for a fresh load.
  for (const char* name : {"zarntest.dll", "ZARNTEST", "C:\\windows\\system32\\ZARNTEST.DLL"}) {
    HMODULE module = LoadLibraryA(name);
    EXPECT_NE(module, nullptr) << name;
    EXPECT_TRUE(FreeLibrary(module)) << name;
  }
}

TEST_F(SimWinLibrary, ARefusingDllMainFailsTheLoad) {
  ::setenv("SIMWIN_TEST_DLL_FAIL", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(kTestDll.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_INIT_FAILED);
  // Windows tells a DLL that refused to attach that it is detached.
  const std::string module = "C:\\WINDOWS\\SYSTEM32\\ZARNPKT.DLL";
  // This test sets no module path, so the expected one is the machine's default.
  EXPECT_EQ(slurp(log_), "attach " + module + "\ndetach " + module + "\n");
}

TEST_F(SimWinLibrary, AProgramLinkedWithTheDllAttachesFirstAndDetachesAtExit) {
  machine_.set_module_path("C:\\Zarn\\TESTDLL.DLL");
  testsupport::Result ok = testsupport::run(Invocation{.argv = {kDllProgram}}, "", 10);
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  // The program already sees one attach, so DllMain ran before it read the counter.
  EXPECT_EQ(ok.out, "attaches=1 detaches=0\n");
  // The process-exit suffix stands for a non-null reserved argument, which Windows passes when the
  // process ends; a detach through FreeLibrary passes null and logs no suffix.
  EXPECT_EQ(slurp(log_), "attach C:\\Zarn\\TESTDLL.DLL\ndetach C:\\Zarn\\TESTDLL.DLL process-exit\n");
}

TEST_F(SimWinLibrary, AProgramWhoseDllRefusesEndsWithDllInitFailed) {
  machine_.set_module_path("C:\\Zarn\\TESTDLL.DLL");
  testsupport::Result failed =
      testsupport::run(Invocation{.argv = {kDllProgram}, .env = {"SIMWIN_TEST_DLL_FAIL=1"}}, "", 10);
  EXPECT_EQ(failed.exit_status, 66);
  // Empty output shows that the program never got as far as printing its counts.
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "C:\\Zarn\\TESTDLL.DLL: DLL initialization failed\n");
  // Unlike a refused LoadLibraryA, a refusal at program start logs no detach.
  EXPECT_EQ(slurp(log_), "attach C:\\Zarn\\TESTDLL.DLL\n");
}

// Completes each request at once and reports the input size as transferred, without writing to the
// output buffer; 4 bytes in therefore give a count of 4.
struct EchoDevice : simwin::Device {
  struct Handle : simwin::DeviceHandle {
    DWORD io(const simwin::IoRequest& request, DWORD* transferred, const simwin::PendingIoRef&) override {
      *transferred = request.in_size;
      return ERROR_SUCCESS;
    }
  };
  std::unique_ptr<simwin::DeviceHandle> open(DWORD, DWORD, DWORD, DWORD*) override {
    return std::make_unique<Handle>();
  }
};

TEST_F(SimWinLibrary, ADllWithAPrivateCopyOfTheMachineUsesTheProgramsMachine) {
  simwin::register_device("COPYDEV", std::make_shared<EchoDevice>());
  HMODULE module = LoadLibraryA(kPrivateCopyDll.c_str());
  ASSERT_NE(module, nullptr) << GetLastError();
  auto open = proc<HANDLE (*)(const char*)>(module, "PrivateCopyOpen");
  auto close = proc<BOOL (*)(HANDLE)>(module, "PrivateCopyClose");
  ASSERT_TRUE(open && close);
  // Drops what was logged up to here, so the count checked below covers only the calls that
  // follow.
  machine_.clear_calls();
  // The device registered here, the handle table, the calls and the last error are all one.
  HANDLE handle = open("\\\\.\\COPYDEV");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(handle, 1, const_cast<char*>("abcd"), 4, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(bytes, 4u);
  EXPECT_TRUE(close(handle));
  // The DLL closed this handle, so it must be dead for the program as well.
  EXPECT_FALSE(CloseHandle(handle));
  SetLastError(0);
  EXPECT_EQ(open("\\\\.\\NOSUCHDEV"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // More API calls than this were made since the log was cleared, so not every call leaves an
  // entry.
  EXPECT_EQ(machine_.calls().size(), 2u);
  EXPECT_TRUE(FreeLibrary(module));
  simwin::unregister_device("COPYDEV");
}

}  // namespace
