// Opening adapters on the NT family against the stand-in driver: the
// library installs and starts the driver's service the first time, binds,
// and decides at each close whether the driver may be stopped later.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "import_patch.h"
#include "library_loader.h"
#include "platform.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

constexpr char kAdapter[] = "\\Device\\E100B1";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// No driver service of ours: the library starts from scratch.
struct FreshMachine : ::testing::Test {
  Library lib;
  void SetUp() override {
    for (const char* name : {"ZARNPKT3", "ZARNPKT4", "ZARNPKT5"}) ASSERT_TRUE(remove_service(name)) << name;
    ASSERT_TRUE(lib.load());
  }
  void TearDown() override { lib.unload(); }
};

TEST_F(FreshMachine, TheFirstOpenInstallsAndStartsTheService) {
  HANDLE adapter = lib.Z32I_OpenAdapterA(kAdapter);
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
  const std::string driver = kPlatform.driver;
  ServiceConfig config;
  ASSERT_TRUE(service_config(driver.c_str(), &config));
  EXPECT_EQ(config.display_name, driver + " Protocol Driver");
  EXPECT_EQ(config.type, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
  EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(config.error_control, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(config.load_order_group, "PNP_TDI");
  // The driver file beside the library, by the library's short path.
  char library[MAX_PATH];
  DWORD n = GetShortPathNameA((program_directory() + "ZARNPKT.DLL").c_str(), library, sizeof library);
  ASSERT_GT(n, 0u);
  std::string directory(library, std::string(library).find_last_of('\\') + 1);
  EXPECT_EQ(upper(config.binary_path), upper(directory + driver + ".SYS"));
  EXPECT_EQ(service_state(driver.c_str()), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(service_state(driver == "ZARNPKT4" ? "ZARNPKT5" : "ZARNPKT4"), 0u);  // the other build is left alone

  StandIn stand_in(driver.c_str());
  ASSERT_TRUE(stand_in.ok());
  ZsimOpen open = stand_in.open_record(0);
  EXPECT_EQ(open.share, static_cast<uint32_t>(FILE_SHARE_READ | FILE_SHARE_WRITE));  // the open after the start
  ASSERT_EQ(open.code_count, 2u);
  EXPECT_EQ(open.codes[0], IOCTL_Z32I_BIND_ADAPTER);
  EXPECT_EQ(open.codes[1], IOCTL_Z32I_OPEN_ADAPTER);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(open.bind_input), open.bind_length),
            std::string(kAdapter, sizeof kAdapter));  // with its zero
  EXPECT_EQ(open.open_length, sizeof kAdapter);
  EXPECT_EQ(open.opened, 1u);
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
  EXPECT_EQ(stand_in.state().live_handles, 0u);
}

TEST_F(FreshMachine, AStoppedServiceIsStartedNotCreatedAgain) {
  ASSERT_TRUE(start_driver_service(kPlatform.driver));  // display name: the bare driver name
  ASSERT_TRUE(remove_service("ZARNPKT3"));
  {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, kPlatform.driver, SERVICE_STOP);
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }
  ASSERT_EQ(wait_for_service_state(kPlatform.driver, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));
  HANDLE adapter = lib.Z32I_OpenAdapterA(kAdapter);
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  ServiceConfig config;
  ASSERT_TRUE(service_config(kPlatform.driver, &config));
  EXPECT_EQ(config.display_name, kPlatform.driver);  // not created again
  EXPECT_EQ(service_state(kPlatform.driver), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
}

TEST_F(FreshMachine, ARunningDriverIsOpenedAsItIs) {
  ASSERT_TRUE(start_driver_service(kPlatform.driver));
  StandIn stand_in(kPlatform.driver);
  ASSERT_TRUE(stand_in.ok());
  HANDLE adapter = lib.Z32I_OpenAdapterA(kAdapter);
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(stand_in.open_record(0).share, 0u);  // the first, exclusive open found it
  EXPECT_EQ(stand_in.state().opens, 1u);
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
}

TEST_F(FreshMachine, OpeningTheDriverAloneInstallsNothing) {
  EXPECT_EQ(lib.Z32I_OpenProtocolDriver(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(service_state(kPlatform.driver), 0u);
  EXPECT_EQ(lib.Z32I_CloseAdapter(INVALID_HANDLE_VALUE), 0);
  EXPECT_EQ(lib.Z32I_GetLastError(), ERROR_FILE_NOT_FOUND);  // the open's; untouched by the close
}

// No name at all: refused before anything is opened or installed.
TEST_F(FreshMachine, AMissingAdapterNameIsRefused) {
  EXPECT_EQ(lib.Z32I_OpenAdapterA(nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(lib.Z32I_GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(service_state(kPlatform.driver), 0u);
}

TEST_F(FreshMachine, AnAdapterTheDriverDoesNotKnowIsRefused) {
  EXPECT_EQ(lib.Z32I_OpenAdapterA("\\Device\\NOSUCH"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(lib.Z32I_GetLastError(), ERROR_FILE_NOT_FOUND);
  StandIn stand_in(kPlatform.driver);
  ASSERT_TRUE(stand_in.ok());
  EXPECT_EQ(stand_in.state().live_handles, 0u);  // the driver handle was closed
  EXPECT_EQ(stand_in.open_record(0).code_count, 1u);  // no open control after the failed bind
}

// Another holder keeps the service database locked for `busy` of the
// library's attempts; its pauses are recorded instead of slept.
struct DatabaseLock {
  int busy = 0, attempts = 0, unlocks = 0;
  std::vector<DWORD> pauses;
  decltype(&LockServiceDatabase) lock = nullptr;
  decltype(&UnlockServiceDatabase) unlock = nullptr;
} g_database;

SC_LOCK WINAPI contended_lock(SC_HANDLE manager) {
  if (g_database.attempts++ < g_database.busy) {
    SetLastError(ERROR_SERVICE_DATABASE_LOCKED);
    return nullptr;
  }
  return g_database.lock(manager);
}

BOOL WINAPI counted_unlock(SC_LOCK lock) {
  ++g_database.unlocks;
  return g_database.unlock(lock);
}

void WINAPI recorded_pause(DWORD ms) { g_database.pauses.push_back(ms); }

// The lock is polled every 100 ms for at most 30 s, then the service is
// installed without it; a lock never obtained is never released.
TEST_F(FreshMachine, TheServiceDatabaseLockIsWaitedForWithABound) {
  for (int busy : {0, 3, 299, 300, 100000}) {
    ASSERT_TRUE(remove_service(kPlatform.driver));
    g_database = DatabaseLock{};
    g_database.busy = busy;
    ImportPatch lock(lib.module, "ADVAPI32.dll", "LockServiceDatabase", reinterpret_cast<void*>(&contended_lock));
    ImportPatch unlock(lib.module, "ADVAPI32.dll", "UnlockServiceDatabase", reinterpret_cast<void*>(&counted_unlock));
    ImportPatch pause(lib.module, "KERNEL32.dll", "Sleep", reinterpret_cast<void*>(&recorded_pause));
    ASSERT_TRUE(lock.ok() && unlock.ok() && pause.ok());
    g_database.lock = lock.original<decltype(&LockServiceDatabase)>();
    g_database.unlock = unlock.original<decltype(&UnlockServiceDatabase)>();
    HANDLE adapter = lib.Z32I_OpenAdapterA(kAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE) << busy;
    int waits = std::min(busy, 300);
    EXPECT_EQ(g_database.pauses, std::vector<DWORD>(waits, 100)) << busy;
    EXPECT_EQ(g_database.attempts, waits + 1) << busy;
    EXPECT_EQ(g_database.unlocks, busy <= 300 ? 1 : 0) << busy;
    EXPECT_EQ(service_state(kPlatform.driver), static_cast<DWORD>(SERVICE_RUNNING)) << busy;
    EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
  }
}

struct SectionFlag {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "SkeinGShared");
  Z32I_SHARED_STATE* state = static_cast<Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ~SectionFlag() {
    UnmapViewOfFile(state);
    CloseHandle(mapping);
  }
};

TEST_F(FreshMachine, ClosingDecidesWhetherTheDriverMayBeStopped) {
  struct Case {
    DWORD start_type;
    uint32_t word, status;
    BYTE flag;
  } cases[] = {
      {SERVICE_DEMAND_START, 0x2, 0, 1},           // may stop
      {SERVICE_DEMAND_START, 0x3, 0, 0},           // bit 0: stays
      {SERVICE_DEMAND_START, 0x0, 0, 0},           // neither bit: stays
      {SERVICE_DEMAND_START, 0x2, 0xC00000BB, 0},  // the query failed: stays
      {SERVICE_AUTO_START, 0x2, 0, 0},             // started otherwise: stays
  };
  HANDLE adapter = lib.Z32I_OpenAdapterA(kAdapter);
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(lib.Z32I_CloseAdapter(adapter));
  StandIn stand_in(kPlatform.driver);
  ASSERT_TRUE(stand_in.ok());
  for (const Case& c : cases) {
    ASSERT_TRUE(set_start_type(kPlatform.driver, c.start_type));
    ZsimKnobs knobs = default_knobs();
    knobs.unload_word = c.word;
    knobs.private_failure = c.status;
    ASSERT_TRUE(stand_in.set_knobs(knobs));
    adapter = lib.Z32I_OpenAdapterA(kAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
    SectionFlag section;
    section.state->UnloadOnLastDetach = c.flag ? 0 : 1;
    EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
    EXPECT_EQ(section.state->UnloadOnLastDetach, c.flag) << c.start_type << " " << c.word << " " << c.status;
  }
  ASSERT_TRUE(set_start_type(kPlatform.driver, SERVICE_DEMAND_START));
}

}  // namespace
