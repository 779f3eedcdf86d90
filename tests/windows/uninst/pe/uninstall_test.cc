// The uninstall exports of the real ZARNu.dll on Windows 2000 (this
// program's Version in the test prefix), on a prefix laid out with the
// package installed: companions running, the packet driver's service running
// with its SharedDLLs count, the intermediate driver's protocol and services,
// its OEM INF copies among others', and KELDA from an earlier detection.
#include <gtest/gtest.h>

#include <string>

#include "companion_protocol.h"
#include "netcfg_state.h"
#include "pause_record.h"
#include "scm_trace.h"
#include "support.h"

namespace {

using namespace zarnutest;

// Each value under this key is named by a file's full path and holds its count as a DWORD, so the
// fixture uses packet_driver_file itself as the value name.
const std::string kShared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

struct Uninstall : ::testing::Test {
  Zarnu zarnu;
  Process mon, diag;
  std::string packet_driver_file, inf_directory;

  void SetUp() override {
    // The low byte of GetVersion is the major version. The expectations below, such as the name
    // ZARNPKT5, belong to major version 5, so under another version the fixture stops here.
    ASSERT_EQ(GetVersion() & 0xFF, 5u) << "this program plays Windows 2000";
    ASSERT_TRUE(zarnu.load());
    inf_directory = windows_directory() + "\\inf";
    // Starts each test outside the INF directory, so that finding the INF directory current after
    // UninstInitialize shows that the call itself moved there.
    SetCurrentDirectoryA(bin_directory().c_str());
  }
  void TearDown() override {
    // Googletest runs this even after a failed assertion, and several tests leave services and INF
    // files in place on purpose, so everything is removed without asking whether it is still
    // there.
    for (const char* name : {"ZARNPKT5", "ZARNIMTP", "ZUVOREDU"}) pkttest::remove_service(name);
    for (const char* name : {"oem80", "oem81", "oem82", "oem83"}) {
      DeleteFileA((inf_directory + "\\" + name + ".inf").c_str());
      DeleteFileA((inf_directory + "\\" + name + ".PNF").c_str());
    }
    delete_tree(kShared);
  }

  // The package as setup left it, the packet driver's file counted `count` times.
  void lay_out_package(DWORD count, bool companions = true) {
    // start_companion returns once the window exists. Without that wait the library could look for
    // a companion before there is a window to find.
    if (companions) {
      ASSERT_TRUE(start_companion("ZARNMon", "", &mon));
      ASSERT_TRUE(start_companion("ZARNDiag", "", &diag));
    }

    packet_driver_file = bin_directory() + "\\ZARNPKT5.SYS";
    // CreateServiceA fails while a service of the same name exists, so one left by an earlier run
    // has to go first.
    ASSERT_TRUE(pkttest::remove_service("ZARNPKT5"));
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const std::string image_path = "\\??\\" + packet_driver_file;
    SC_HANDLE service = CreateServiceA(manager, "ZARNPKT5", "ZARNPKT5", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image_path.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    // EXPECT rather than ASSERT, so that a failed start still reaches the two closes below; the
    // wait for SERVICE_RUNNING then ends the layout.
    EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
    // A deleted service lives on until its last handle is closed. A handle kept open here would
    // make service_gone time out after the uninstall.
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    ASSERT_EQ(pkttest::wait_for_service_state("ZARNPKT5", SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(delete_tree(kShared));
    ASSERT_TRUE(set_dword(kShared, packet_driver_file.c_str(), count));

    ASSERT_TRUE(install_netcfg_server());
    ASSERT_TRUE(add_component("ZARNIMTP", kClassNetTrans));
    ASSERT_TRUE(add_component("ZUVOREDU", kClassNet));
    // These two are registered but never started, which is why the trace in the first test expects
    // error 1062 from their stop requests.
    ASSERT_TRUE(create_idle_service("ZARNIMTP"));
    ASSERT_TRUE(create_idle_service("ZUVOREDU"));

    // oem80 and oem82 have the same class and differ in the manufacturer line, so a clean-up that
    // went by class alone would wrongly take oem82 and fail the first test.
    const std::string header = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=";
    ASSERT_TRUE(write_file(inf_directory + "\\oem80.inf", header + "Net\r\n[MANUF]\r\n%T% = Torvin, ZUVOREDU\r\n"));
    ASSERT_TRUE(write_file(inf_directory + "\\oem81.inf",
                           header + "NetTrans\r\n[MANUF]\r\n%T% = Torvin, ZARNIMTP\r\n"));
    ASSERT_TRUE(write_file(inf_directory + "\\oem82.inf", header + "Net\r\n[MANUF]\r\n%O% = Other, OTHERMP\r\n"));
    // The miniport's INF once more, its class named by the class GUID alone.
    ASSERT_TRUE(write_file(inf_directory + "\\oem83.inf",
                           "[Version]\r\nSignature=\"$Windows NT$\"\r\nClassGUID={4D36E972-E325-11CE-BFC1-08002BE10318}\r\n"
                           "[MANUF]\r\n%T% = Torvin, ZUVOREDU\r\n"));
    for (const char* name : {"oem80", "oem81", "oem82", "oem83"}) {
      ASSERT_TRUE(write_file(inf_directory + "\\" + name + ".PNF", "precompiled"));
    }
    ASSERT_TRUE(start_kelda());
  }
};

TEST_F(Uninstall, LeavesExactlyWhatThePackageDoesNotOwn) {
  lay_out_package(1);
  // Both recorders must be in place before the call under test, and they are created after the
  // layout so that its own work stays out of the picture.
  ScmTrace trace(zarnu.module);
  ASSERT_TRUE(trace.ok());
  PauseRecord pause(zarnu.module);
  ASSERT_TRUE(pause.ok());
  EXPECT_EQ(zarnu.UninstInitialize(0, 0, 0), 0u);
  EXPECT_EQ(pause.pauses(), std::vector<DWORD>{1000});  // after the companions were asked

  // Each service: full access, a stop sent without waiting, deleted at once.
  EXPECT_EQ(trace.calls(), (std::vector<std::string>{
                               "OpenSCManagerA F003F ok",
                               "OpenServiceA ZARNPKT5 F01FF ok",
                               "ControlService ZARNPKT5 1 ok",
                               "DeleteService ZARNPKT5 ok",
                               "CloseServiceHandle ZARNPKT5",
                               "CloseServiceHandle manager",
                               "OpenSCManagerA F003F ok",
                               "OpenServiceA ZARNIMTP F01FF ok",
                               "ControlService ZARNIMTP 1 error 1062",  // ERROR_SERVICE_NOT_ACTIVE
                               "DeleteService ZARNIMTP ok",
                               "CloseServiceHandle ZARNIMTP",
                               "OpenServiceA ZUVOREDU F01FF ok",
                               "ControlService ZUVOREDU 1 error 1062",
                               "DeleteService ZUVOREDU ok",
                               "CloseServiceHandle ZUVOREDU",
                               "CloseServiceHandle manager",
                           }));

  // The companions were asked once each and closed.
  EXPECT_EQ(mon.exit_code(5000), 1u);
  // The wait is bounded: a companion that ignored the request would give STILL_ACTIVE here instead
  // of 1.
  EXPECT_EQ(diag.exit_code(5000), 1u);
  // The packet driver's service, stopped and deleted; its count left to setup.
  EXPECT_TRUE(service_gone("ZARNPKT5"));
  // `size` goes in as the buffer's size and comes back as the bytes read. Success together with a
  // count of 1 shows that the value was neither deleted nor lowered.
  DWORD count = 0, size = sizeof count;
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, kShared.c_str(), packet_driver_file.c_str(), RRF_RT_REG_DWORD, nullptr,
                         &count, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 1u);
  // The intermediate driver: its protocol uninstalled, both services gone.
  EXPECT_FALSE(key_exists(std::string(kNetCfgComponentsKey) + "\\ZARNIMTP"));
  // Only the protocol is uninstalled through the configuration server. The miniport loses its
  // service, but its component entry stays.
  EXPECT_TRUE(key_exists(std::string(kNetCfgComponentsKey) + "\\ZUVOREDU"));
  EXPECT_NE(netcfg_log().find("DeInstall ZARNIMTP obo 1\nApply\n"), std::string::npos) << netcfg_log();
  EXPECT_TRUE(service_gone("ZARNIMTP"));
  EXPECT_TRUE(service_gone("ZUVOREDU"));
  // The package's INF copies and their PNF files; the other one stays.
  for (const char* name : {"oem80", "oem81", "oem83"}) {
    EXPECT_FALSE(file_exists(inf_directory + "\\" + name + ".inf")) << name;
    EXPECT_FALSE(file_exists(inf_directory + "\\" + name + ".PNF")) << name;
  }
  EXPECT_TRUE(file_exists(inf_directory + "\\oem82.inf"));
  EXPECT_TRUE(file_exists(inf_directory + "\\oem82.PNF"));
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_STRCASEEQ(current, inf_directory.c_str());
  // KELDA is nobody's to remove here.
  EXPECT_EQ(pkttest::service_state("KELDA"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(file_exists(system_directory() + "\\kelda.sys"));
}

// A count of 0 permits removal just as 1 does, because count_allows_removal accepts anything up to
// 1.
TEST_F(Uninstall, WithNoCompanionRunningItPausesAndCleansUpAllTheSame) {
  lay_out_package(0, false);
  // Checks the premise: a companion left running by an earlier test would turn this into a
  // different case.
  ASSERT_EQ(FindWindowA(nullptr, "ZARNMon"), nullptr);
  PauseRecord pause(zarnu.module);
  ASSERT_TRUE(pause.ok());
  EXPECT_EQ(zarnu.UninstInitialize(0, 0, 0), 0u);
  EXPECT_EQ(pause.pauses(), std::vector<DWORD>{1000});
  EXPECT_TRUE(service_gone("ZARNPKT5"));
  EXPECT_TRUE(service_gone("ZARNIMTP"));
  EXPECT_TRUE(service_gone("ZUVOREDU"));
  EXPECT_FALSE(key_exists(std::string(kNetCfgComponentsKey) + "\\ZARNIMTP"));
  EXPECT_FALSE(file_exists(inf_directory + "\\oem80.inf"));
  EXPECT_FALSE(file_exists(inf_directory + "\\oem81.PNF"));
  EXPECT_TRUE(file_exists(inf_directory + "\\oem82.inf"));
}

// With a count of 2 another user of the file remains, so the packet driver's service is not even
// stopped, while the rest of the clean-up goes ahead.
TEST_F(Uninstall, APacketDriverCountedByAnotherProductStays) {
  lay_out_package(2);
  EXPECT_EQ(zarnu.UninstInitialize(0, 0, 0), 0u);
  EXPECT_EQ(pkttest::service_state("ZARNPKT5"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(service_gone("ZARNIMTP"));
  EXPECT_FALSE(file_exists(inf_directory + "\\oem80.inf"));
}

TEST_F(Uninstall, StopRunningClosesTheCompanionsAndRemovesNothing) {
  lay_out_package(1);
  EXPECT_EQ(zarnu.STOPRUNNINGZARN(0, 0, 0), kCompanionClosingReply);
  EXPECT_EQ(mon.exit_code(5000), 1u);
  EXPECT_EQ(diag.exit_code(5000), 1u);
  EXPECT_EQ(pkttest::service_state("ZARNPKT5"), static_cast<DWORD>(SERVICE_RUNNING));
  // A registered service that is not running reports SERVICE_STOPPED, which is 1, so any non-zero
  // state means it is still installed.
  EXPECT_NE(pkttest::service_state("ZARNIMTP"), 0u);
  EXPECT_TRUE(file_exists(inf_directory + "\\oem80.inf"));
  // The layout cleared the log, so an empty one shows that neither DeInstall nor Apply was called.
  EXPECT_EQ(netcfg_log(), "");
}

TEST_F(Uninstall, WithNoCompanionRunningStopRunningAnswers0AfterItsPause) {
  PauseRecord pause(zarnu.module);
  ASSERT_TRUE(pause.ok());
  EXPECT_EQ(zarnu.STOPRUNNINGZARN(0, 0, 0), 0u);
  EXPECT_EQ(pause.pauses(), std::vector<DWORD>{1000});
}

TEST_F(Uninstall, UninstUnInitializeChangesNothing) {
  lay_out_package(1);
  EXPECT_EQ(zarnu.UninstUnInitialize(7, 8, 9), 0u);
  // Gives a wrongly sent close request 200 ms to take effect. That time has then passed for the
  // second companion too, so its check need not wait.
  EXPECT_EQ(mon.exit_code(200), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(diag.exit_code(0), static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(pkttest::service_state("ZARNPKT5"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_NE(pkttest::service_state("ZUVOREDU"), 0u);
  EXPECT_TRUE(file_exists(inf_directory + "\\oem81.inf"));
  EXPECT_TRUE(key_exists(std::string(kNetCfgComponentsKey) + "\\ZARNIMTP"));
}

}  // namespace
