// RemoveIntermediateDriver against the stand-in network configuration
// server: the protocol uninstalled under the write lock, and both services
// stopped and deleted whatever the network configuration said.
#include <gtest/gtest.h>

#include <string>

#include "netcfg_state.h"
#include "support.h"
#include "uninst.h"

namespace {

using namespace zarnutest;

struct IntermediateDriver : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(install_netcfg_server());
    ASSERT_TRUE(create_idle_service("ZARNIMTP"));
    ASSERT_TRUE(create_idle_service("ZUVOREDU"));
  }
  void expect_services_gone() {
    EXPECT_TRUE(service_gone("ZARNIMTP"));
    EXPECT_TRUE(service_gone("ZUVOREDU"));
  }
  static bool component(const char* id) { return key_exists(std::string(kNetCfgComponentsKey) + "\\" + id); }
};

const std::string kNetTransLine = std::string("QueryNetCfgClass ") + kClassNetTrans + "\n";

TEST_F(IntermediateDriver, TheProtocolIsUninstalledAndBothServicesGo) {
  ASSERT_TRUE(add_component("ZARNIMTP", kClassNetTrans));
  ASSERT_TRUE(add_component("ZUVOREDU", kClassNet));
  EXPECT_EQ(zarnu::RemoveIntermediateDriver(), S_OK);
  // The log is compared as a whole, which fixes the order too: the lock is taken before Initialize
  // and released only after Uninitialize, with Apply in between.
  EXPECT_EQ(netcfg_log(),
            "AcquireWriteLock 10000 ZARNDiag\n"
            "Initialize\n"
            "FindComponent ZARNIMTP found\n"
            "GetClassGuid ZARNIMTP\n" +
                kNetTransLine +
                "DeInstall ZARNIMTP obo 1\n"
                "Apply\n"
                "Uninitialize\n"
                "ReleaseWriteLock\n");
  EXPECT_FALSE(component("ZARNIMTP"));
  // Only the protocol is uninstalled through the network configuration; the ZUVOREDU component
  // stays although its service is deleted.
  EXPECT_TRUE(component("ZUVOREDU"));
  expect_services_gone();
}

TEST_F(IntermediateDriver, WithoutTheProtocolOnlyTheServicesGo) {
  ASSERT_TRUE(add_component("ZUVOREDU", kClassNet));
  // S_FALSE is still a success code: an absent protocol is no failure, but a caller can tell it
  // from a removal.
  EXPECT_EQ(zarnu::RemoveIntermediateDriver(), S_FALSE);
  EXPECT_EQ(netcfg_log(),
            "AcquireWriteLock 10000 ZARNDiag\n"
            "Initialize\n"
            "FindComponent ZARNIMTP absent\n"
            "Uninitialize\n"
            "ReleaseWriteLock\n");
  EXPECT_TRUE(component("ZUVOREDU"));
  expect_services_gone();
}

TEST_F(IntermediateDriver, ARefusedRemovalIsNotApplied) {
  ASSERT_TRUE(add_component("ZARNIMTP", kClassNetTrans));
  ASSERT_TRUE(set_dword(kNetCfgKey, "DeInstallStatus", static_cast<DWORD>(E_ACCESSDENIED)));
  EXPECT_EQ(zarnu::RemoveIntermediateDriver(), E_ACCESSDENIED);
  const std::string log = netcfg_log();
  // Searched as one piece, so nothing may come between the refusal and the release of the lock.
  EXPECT_NE(log.find("DeInstall ZARNIMTP obo 1\nUninitialize\nReleaseWriteLock\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Apply"), std::string::npos) << log;
  EXPECT_TRUE(component("ZARNIMTP"));
  expect_services_gone();
}

TEST_F(IntermediateDriver, ALockHeldLongerThanTenSecondsLeavesTheProtocolButNotTheServices) {
  ASSERT_TRUE(add_component("ZARNIMTP", kClassNetTrans));
  Process holder;
  // The holder is given 14000, which outlasts the 10000 the removal waits for the lock.
  ASSERT_TRUE(start_program("netcfg_lock_holder.exe", "ZARNMon 14000", &holder));
  HANDLE taken = nullptr;
  // The event does not exist until the holder has created it, so opening it is tried up to 500
  // times, 10 ms apart, about five seconds in all.
  for (int i = 0; i < 500 && taken == nullptr; ++i) {
    taken = OpenEventA(SYNCHRONIZE, FALSE, "ZarnSimNetCfgLockTaken");
    if (taken == nullptr) Sleep(10);
  }
  ASSERT_NE(taken, nullptr);
  // That the event exists is not enough: it must be signalled before the removal starts, or the
  // removal could get the lock first.
  ASSERT_EQ(WaitForSingleObject(taken, 5000), WAIT_OBJECT_0);
  CloseHandle(taken);

  EXPECT_EQ(zarnu::RemoveIntermediateDriver(), NETCFG_E_NO_WRITE_LOCK);  // after the 10000 ms asked for below
  const std::string log = netcfg_log();
  EXPECT_NE(log.find("AcquireWriteLock 10000 ZARNDiag refused, held by ZARNMon\n"), std::string::npos) << log;
  // Without the lock the configuration is not even initialised, let alone changed.
  EXPECT_EQ(log.find("Initialize"), std::string::npos) << log;
  EXPECT_EQ(log.find("DeInstall"), std::string::npos) << log;
  EXPECT_TRUE(component("ZARNIMTP"));
  expect_services_gone();
  // Waits for the holder to end, so that its lock does not reach into the next test.
  EXPECT_EQ(holder.exit_code(10000), 0u);
}

TEST_F(IntermediateDriver, WithoutANetworkConfigurationTheServicesStillGo) {
  // Without this key COM finds no in-process server for the class, and the network configuration
  // object cannot be created.
  ASSERT_TRUE(delete_tree("SOFTWARE\\Classes\\CLSID\\{5B035261-40F9-11D1-AAEC-00805FC1270E}\\InprocServer32"));
  EXPECT_TRUE(FAILED(zarnu::RemoveIntermediateDriver()));
  expect_services_gone();
  EXPECT_EQ(netcfg_log(), "");
}

TEST_F(IntermediateDriver, MissingServicesAreSkipped) {
  // One service is already gone: that must neither change the S_OK of the removal nor keep the
  // other service from being deleted.
  ASSERT_TRUE(pkttest::remove_service("ZARNIMTP"));
  ASSERT_TRUE(add_component("ZARNIMTP", kClassNetTrans));
  EXPECT_EQ(zarnu::RemoveIntermediateDriver(), S_OK);
  EXPECT_FALSE(component("ZARNIMTP"));
  expect_services_gone();
}

// COM is left on the calling thread as it was found: initialised by the
// clean-up only for its own work, and uninitialised again after it.
TEST_F(IntermediateDriver, TheCallersComIsLeftAsItWas) {
  struct Case {
    const char* what;
    int caller_com;  // -1: none; else the caller's own CoInitializeEx model
    bool server;
  } cases[] = {
      {"a thread without COM", -1, true},
      {"a thread in an apartment of its own", COINIT_APARTMENTTHREADED, true},
      {"a thread in the multithreaded apartment", COINIT_MULTITHREADED, true},
      {"no network configuration to create", -1, false},
  };
  for (const Case& c : cases) {
    // Every round deletes the services and may have removed the server's registration, so the
    // fixture is set up again for each case.
    SetUp();
    ASSERT_TRUE(add_component("ZARNIMTP", kClassNetTrans));
    if (!c.server) {
      ASSERT_TRUE(delete_tree("SOFTWARE\\Classes\\CLSID\\{5B035261-40F9-11D1-AAEC-00805FC1270E}\\InprocServer32"));
    }
    // CoInitialize returns S_OK only for the first initialisation on a thread and S_FALSE for a
    // further one, so this shows that the previous round left nothing behind. The call is balanced
    // at once.
    ASSERT_EQ(CoInitialize(nullptr), S_OK) << c.what << ": the thread starts without COM";
    CoUninitialize();
    if (c.caller_com >= 0) {
      ASSERT_EQ(CoInitializeEx(nullptr, static_cast<DWORD>(c.caller_com)), S_OK) << c.what;
    }
    const HRESULT status = zarnu::RemoveIntermediateDriver();
    EXPECT_EQ(SUCCEEDED(status), c.server) << c.what;
    // Undoes the caller's own initialisation, so that one left over by the clean-up would show in
    // the check below.
    if (c.caller_com >= 0) CoUninitialize();
    // Back where it was: the next initialisation is the thread's first.
    EXPECT_EQ(CoInitialize(nullptr), S_OK) << c.what;
    CoUninitialize();
    expect_services_gone();
  }
}

}  // namespace
