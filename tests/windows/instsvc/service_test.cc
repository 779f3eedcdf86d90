// naisvc.exe under Wine's service control manager, against the stand-ins:
// the protocol driver with the maker's adapters (naisim.exe), WCDMI.DLL and
// the DMI service provider (dmisp.exe), read back by a management tool
// (dmils.exe). The tests share one provider and run in order.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "nai_wine.h"
#include "naisim_values.h"
#include "stand_in.h"
#include "win32.h"

namespace {

using pkttest::program_directory;
using pkttest::run_program;

using naitest::HasEntry;
using naitest::kService;
using naitest::ReadAll;
using naitest::RunFor;
using naitest::ServiceLogPath;

std::string work_directory;  // the current directory of the foreground runs

void SetKnob(const char* name, DWORD value) { ASSERT_TRUE(naitest::SetKnob(name, value)); }

void StopService() {
  if (pkttest::service_state(kService) == 0) return;
  run_program("naisvc.exe", "-G", nullptr);
  pkttest::wait_for_service_state(kService, SERVICE_STOPPED, 10000);
}

struct NaisvcTest : ::testing::Test {
  static void SetUpTestSuite() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    work_directory = std::string(temp) + "naisvc_test";
    CreateDirectoryA(work_directory.c_str(), nullptr);
    SetCurrentDirectoryA(work_directory.c_str());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, naitest::kKnobs);
    DeleteFileA((program_directory() + "dmisp.db").c_str());
    ASSERT_TRUE(naitest::StartProvider());
  }
  static void TearDownTestSuite() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, naitest::kKnobs);
    StopService();
    pkttest::remove_service(kService);
    naitest::StopProvider();
  }
  void SetUp() override {
    StopService();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, naitest::kKnobs);
    DeleteFileA(ServiceLogPath().c_str());
    DeleteFileA((work_directory + "\\Errlog.txt").c_str());
    std::string laid_out;
    ASSERT_EQ(run_program("naisim.exe", "", &laid_out), 0) << laid_out;
  }
  static std::string Dmils() {
    std::string out, listing;
    EXPECT_EQ(run_program("dmils.exe", "", &out), 0);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(":trace:relay:") == std::string::npos) listing += line + "\n";
    }
    return listing;
  }
  static void Install() {
    if (pkttest::service_state(kService) == 0) {
      ASSERT_EQ(run_program("naisvc.exe", "-W", nullptr), 0);
    }
  }
  static void StartAndWait() {
    ASSERT_EQ(run_program("naisvc.exe", "-S", nullptr), 0);
    ASSERT_EQ(pkttest::wait_for_service_state(kService, SERVICE_RUNNING, 15000), DWORD{SERVICE_RUNNING});
  }
};

std::string Hex(const uint8_t* b) {
  char t[13];
  snprintf(t, sizeof t, "%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return t;
}

uint64_t Value(const AdapterValues& v, uint32_t oid) {
  for (const OidValue& o : v.oids) {
    if (o.oid != oid) continue;
    uint64_t n = 0;
    for (uint32_t i = 0; i < o.length && i < 8; ++i) n |= uint64_t{o.data[i]} << (8 * i);
    return n;
  }
  ADD_FAILURE() << "no OID " << oid;
  return 0;
}

std::string Counter(uint64_t n) { return std::to_string(n) + " (counter64)"; }
std::string Integer(uint64_t n) { return std::to_string(n) + " (integer)"; }
std::string String(const std::string& s) { return "\"" + s + "\" (string)"; }

// What dmils prints for one row, from what naisim gave the driver.
std::string ExpectedRow(uint32_t r, uint32_t failing_oid = 0) {
  AdapterValues v = ValuesOfRow(r);
  auto value = [&](uint32_t oid) { return oid == failing_oid ? 0 : Value(v, oid); };
  uint32_t a = static_cast<uint32_t>(value(0xFF000000u | (uint32_t{TORVIN_VENDOR_ID} << 8) | 0x13));
  uint32_t b = static_cast<uint32_t>(value(0x00010116));
  char version[64];
  snprintf(version, sizeof version, "%u.%u.%u.%u", b >> 8, b & 0xFF, a >> 16, a & 0xFFFF);
  uint8_t permanent[6], current[6];
  for (const OidValue& o : v.oids) {
    if (o.oid == 0x01010101) {
      memcpy(permanent, o.data, 6);
    } else if (o.oid == 0x01010102) {
      memcpy(current, o.data, 6);
    }
  }
  std::vector<std::pair<const char*, std::string>> g2 = {
      {"Adapter Index", Integer(r)},
      {"Adapter Description", String("TORVIN FE Adapter #" + std::to_string(r))},
      {"Driver Version", String(version)},
      {"Adapter Part Number", String("TVN-100-" + std::to_string(r))},
      {"Driver Date", "status 269"},
      {"Driver Type", Integer(4)},
      {"NDIS Version", String("5.0")},
      {"Driver Install Date", "status 269"},
      {"Bus Type", Integer(5)}};
  std::vector<std::pair<const char*, std::string>> g3 = {
      {"Adapter Index", Integer(r)},
      {"Permanent Address", String(Hex(permanent))},
      {"Current Address", String(Hex(current))},
      {"Media Type", Integer(5)},
      {"Link Speed", Integer(value(0x00010107) / 10000)},
      {"Frames Sent", Counter(value(0x00020101))},
      {"Bytes Sent", Counter(value(0x00020201) + value(0x00020203) + value(0x00020205))},
      {"Frames Received", Counter(value(0x00020102))},
      {"Bytes Received", Counter(value(0x00020207) + value(0x00020209) + value(0x0002020B))},
      {"Transmit Errors", Counter(value(0x00020103))},
      {"Receive Errors", Counter(value(0x00020104))},
      {"Buffer Errors", Counter(value(0x01020203) + value(0x01020204))},
      {"Line Errors", Counter(value(0x01020101) + value(0x0002020D) + value(0x01020206) + value(0x01020205))}};
  std::string text;
  char line[200];
  text += "  Group 2 Adapter Driver, row " + std::to_string(r) + "\n";
  for (size_t i = 0; i < g2.size(); ++i) {
    snprintf(line, sizeof line, "    %2zu %-24s %s\n", i + 1, g2[i].first, g2[i].second.c_str());
    text += line;
  }
  text += "@3\n";
  text += "  Group 3 Adapter Statistics, row " + std::to_string(r) + "\n";
  for (size_t i = 0; i < g3.size(); ++i) {
    snprintf(line, sizeof line, "    %2zu %-24s %s\n", i + 1, g3[i].first, g3[i].second.c_str());
    text += line;
  }
  return text;
}

// The listing of a component, rows of group 2 then of group 3.
// `failing_oid` fails on the first row only, as naisim -fail makes it.
std::string ExpectedListing(uint32_t component, uint32_t rows, uint32_t failing_oid = 0) {
  std::string g2, g3;
  for (uint32_t r = 1; r <= rows; ++r) {
    std::string row = ExpectedRow(r, r == 1 ? failing_oid : 0);
    size_t split = row.find("@3\n");
    g2 += row.substr(0, split);
    g3 += row.substr(split + 3);
  }
  return "Component " + std::to_string(component) +
         "\n"
         "  Group 1 ComponentID\n"
         "     1 Manufacturer             \"TORVIN\" (string)\n"
         "     2 Product                  \"Fast Ethernet Adapter Instrumentation\" (string)\n"
         "     3 Version                  \"TORVIN Component Instrumentation V1.04\" (string)\n"
         "     6 Verify                   7 (integer)\n" +
         g2 + g3;
}

TEST_F(NaisvcTest, InstallsTheServiceAsDocumented) {
  pkttest::remove_service(kService);
  ASSERT_EQ(run_program("naisvc.exe", "-w", nullptr), 0);
  pkttest::ServiceConfig config;
  ASSERT_TRUE(pkttest::service_config(kService, &config));
  EXPECT_EQ(config.type, DWORD{SERVICE_WIN32_OWN_PROCESS});
  EXPECT_EQ(config.start_type, DWORD{SERVICE_AUTO_START});
  EXPECT_EQ(config.error_control, DWORD{SERVICE_ERROR_IGNORE});
  EXPECT_EQ(config.display_name, kService);
  std::string expected_path = program_directory() + "naisvc.exe";
  if (expected_path.find(' ') != std::string::npos) expected_path = "\"" + expected_path + "\"";
  EXPECT_EQ(config.binary_path, expected_path);
  // The dependency list holds the one name Win32sl (Wine's configuration
  // query does not give it back: it is read where the manager keeps it).
  char depends[64] = {};
  DWORD depends_size = sizeof depends - 2;
  std::string service_key = std::string("System\\CurrentControlSet\\Services\\") + kService;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, service_key.c_str(), "DependOnService", RRF_RT_REG_MULTI_SZ, nullptr,
                         depends, &depends_size),
            0);
  EXPECT_STREQ(depends, "Win32sl");
  char file[MAX_PATH] = "";
  DWORD size = sizeof file, types = 0, types_size = sizeof types;
  const char* source = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vozedaz Ozidude Zazivozozuzarud";
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, source, "EventMessageFile", RRF_RT_REG_SZ, nullptr, file, &size), 0);
  EXPECT_EQ(std::string(file), program_directory() + "naisvcmc.dll");
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, source, "TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &types_size),
            0);
  EXPECT_EQ(types, 7u);
}

// The registration's calls of WCDMI.DLL, as the library logs them (its
// CallLog knob), of a foreground run that ends once it has registered (or
// by itself): the ordinals, blank-separated.
std::string RegistrationCalls() {
  std::string log_path = work_directory + "\\wcdmi-calls.txt";
  DeleteFileA(log_path.c_str());
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, naitest::kKnobs, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  RegSetValueExA(key, "CallLog", 0, REG_SZ, reinterpret_cast<const BYTE*>(log_path.c_str()),
                 static_cast<DWORD>(log_path.size() + 1));
  RegCloseKey(key);
  HANDLE process = naitest::StartProgram("naisvc.exe", "-T");
  EXPECT_NE(process, nullptr);
  if (process == nullptr) return "";
  // Registered once the component list is freed (367, the last call).
  std::string calls;
  for (int i = 0; i < 400; ++i) {
    bool ended = WaitForSingleObject(process, 50) == WAIT_OBJECT_0;
    calls = ReadAll(log_path);
    if (ended || calls.find("367\n") != std::string::npos) break;
  }
  naitest::Finish(process, 0);
  std::string words;
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) words += (words.empty() ? "" : " ") + line;
  return words;
}

// The frees of the registration are those its step names: the error texts
// of an addition (373), the file-data list (369) and the registration
// record (304), besides the component list of the listing (367); the
// access list stays with the library. The provider starts without the
// component (each test has a fresh one, and none before this one registers).
TEST_F(NaisvcTest, RegistrationFreesTheErrorTextsTheFileDataListAndTheRecord) {
  ASSERT_NE(Dmils().find("No components."), std::string::npos) << "the provider knows the component already";
  struct Case {
    const char* what;
    DWORD add_status;
    const char* calls;
  } cases[] = {
      // (the listing hands back an empty list when it finds nothing)
      {"the addition refused", 0x1F4, "380 251 200 202 206 368 334 211 373 369 201 367"},
      {"first start: the component added", 0, "380 251 200 202 206 368 334 211 303 303 303 260 369 304 201 367"},
      {"second start: the component listed", 0, "380 251 200 202 206 368 334 303 303 303 260 369 304 201 367"},
  };
  for (const Case& c : cases) {
    SetKnob("AddStatus", c.add_status);
    EXPECT_EQ(RegistrationCalls(), c.calls) << c.what;
  }
}

TEST_F(NaisvcTest, FirstStartAddsTheComponentAndEveryAttributeOfEightAdaptersReadsBack) {
  Install();
  StartAndWait();
  EXPECT_EQ(Dmils(), ExpectedListing(1, 8));
  std::string log = ReadAll(ServiceLogPath());
  EXPECT_EQ(naitest::Entries(log).size(), 1u) << log;
  EXPECT_TRUE(HasEntry(log, "TORVIN Component Instrumenation Service start")) << log;
}

TEST_F(NaisvcTest, SecondStartFindsTheComponentAndAddsNothing) {
  Install();
  StartAndWait();
  StopService();
  StartAndWait();
  std::string listing = Dmils();
  EXPECT_EQ(listing.find("Component 2"), std::string::npos) << listing;
  EXPECT_EQ(listing, ExpectedListing(1, 8));
}

TEST_F(NaisvcTest, StopUnregistersAndReportsStopped) {
  Install();
  StartAndWait();
  DWORD started = GetTickCount();
  ASSERT_EQ(run_program("naisvc.exe", "/g", nullptr), 0);
  EXPECT_EQ(pkttest::wait_for_service_state(kService, SERVICE_STOPPED, 10000), DWORD{SERVICE_STOPPED});
  EXPECT_LT(GetTickCount() - started, 5000u);
  std::string log = ReadAll(ServiceLogPath());
  std::vector<std::string> entries = naitest::Entries(log);
  ASSERT_EQ(entries.size(), 2u) << log;
  EXPECT_TRUE(HasEntry(log, "Got SERVICE CONTROL STOP or SHUTDOWN")) << log;
  // The provider has no instrumentation for the component any more.
  std::string listing = Dmils();
  EXPECT_NE(listing.find("     3 Version                  status 4099"), std::string::npos) << listing;
}

TEST_F(NaisvcTest, SetRequestsAreRefusedAndChangeNothing) {
  Install();
  StartAndWait();
  struct Case {
    const char* args;
    const char* status;
  } cases[] = {{"-set 1 1 3", "status 262\n"}, {"-set 1 2 1 1", "status 262\n"}, {"-set 1 3 5 2", "status 262\n"}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(run_program("dmils.exe", c.args, &out), 0);
    EXPECT_EQ(out, c.status) << c.args;
  }
  EXPECT_EQ(Dmils(), ExpectedListing(1, 8));
}

TEST_F(NaisvcTest, ManagementHandleGrantedAtTheFifthAttempt) {
  SetKnob("GrantHandleAt", 5);
  Install();
  DWORD started = GetTickCount();
  StartAndWait();
  EXPECT_GE(GetTickCount() - started, 450u);
  EXPECT_EQ(Dmils(), ExpectedListing(1, 8));
}

TEST_F(NaisvcTest, BytesSentWithoutItsBroadcastCounter) {
  ASSERT_EQ(run_program("naisim.exe", "-fail 00020205", nullptr), 0);
  Install();
  StartAndWait();
  std::string listing = Dmils();
  EXPECT_EQ(listing, ExpectedListing(1, 8, 0x00020205));
  AdapterValues row1 = ValuesOfRow(1);
  EXPECT_NE(listing.find("     7 Bytes Sent               " + Counter(Value(row1, 0x00020201) + Value(row1, 0x00020203))),
            std::string::npos) << listing;
}

TEST_F(NaisvcTest, ForegroundRunServesUntilEnded) {
  // -T: discovery and registration without the service control manager.
  EXPECT_EQ(RunFor("naisvc.exe", "-t", 4000), -2);
  std::string log = ReadAll(work_directory + "\\Errlog.txt");
  EXPECT_TRUE(HasEntry(log, "StartServiceCtrlDispatcher successed.")) << log;
}

TEST_F(NaisvcTest, ANinthAdapterOfTheMakerEndsTheProgramWithNothingRegistered) {
  ASSERT_EQ(run_program("naisim.exe", "-ninth", nullptr), 0);
  // The box's text and title: message_boxes.sh.
  EXPECT_EQ(RunFor("naisvc.exe", "-T", 20000), 0);
  std::string log = ReadAll(work_directory + "\\Errlog.txt");
  EXPECT_FALSE(HasEntry(log, "StartServiceCtrlDispatcher successed.")) << log;
  std::string listing = Dmils();
  EXPECT_NE(listing.find("No components."), std::string::npos) << listing;
}

TEST_F(NaisvcTest, StartedByHandWithoutTheServiceControlManager) {
  pkttest::remove_service(kService);
  EXPECT_EQ(RunFor("naisvc.exe", "", 20000), 0);
  std::string log = ReadAll(work_directory + "\\Errlog.txt");
  std::vector<std::string> entries = naitest::Entries(log);
  ASSERT_EQ(entries.size(), 1u) << log;
  EXPECT_EQ(entries[0].rfind("StartServiceCtrlDispatcher failed. ", 0), 0u) << entries[0];
  EXPECT_NE(entries[0].find("ErrNum = 1063"), std::string::npos) << entries[0];
}

TEST_F(NaisvcTest, StartedByHandWhileTheServiceRuns) {
  Install();
  StartAndWait();
  EXPECT_EQ(RunFor("naisvc.exe", "", 20000), 0);  // its box: message_boxes.sh
  std::string log = ReadAll(work_directory + "\\Errlog.txt");
  EXPECT_TRUE(HasEntry(log, "Another instance of service is running.")) << log;
  EXPECT_EQ(pkttest::service_state(kService), DWORD{SERVICE_RUNNING});
}

TEST_F(NaisvcTest, CommandLines) {
  Install();
  // An unknown word ends at once and changes nothing.
  EXPECT_EQ(RunFor("naisvc.exe", "-x", 10000), 0);
  EXPECT_EQ(pkttest::service_state(kService), DWORD{SERVICE_STOPPED});
  // " -I" installs (already there: waits for the entry, then refuses) - not run:
  // it would wait 20 s. -P -U removes the service.
  EXPECT_EQ(RunFor("naisvc.exe", "-P -U", 30000), 0);
  EXPECT_EQ(pkttest::service_state(kService), 0u);
  // A blank then -I installs and starts.
  EXPECT_EQ(RunFor("naisvc.exe", " -I", 30000), 0);
  EXPECT_EQ(pkttest::wait_for_service_state(kService, SERVICE_RUNNING, 15000), DWORD{SERVICE_RUNNING});
}

// Removing a running service stops it first (its stop is logged and it
// withdraws its instrumentation), then deletes it and its event source.
TEST_F(NaisvcTest, RemovingARunningServiceStopsItAndDeletesItsEntries) {
  Install();
  StartAndWait();
  EXPECT_EQ(RunFor("naisvc.exe", "-U", 30000), 0);
  std::string log = ReadAll(ServiceLogPath());
  EXPECT_TRUE(HasEntry(log, "Got SERVICE CONTROL STOP or SHUTDOWN")) << log;
  EXPECT_EQ(pkttest::wait_for_service_state(kService, 0, 15000), 0u);
  std::string listing = Dmils();
  EXPECT_NE(listing.find("     3 Version                  status 4099"), std::string::npos) << listing;
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vozedaz Ozidude Zazivozozuzarud",
                          0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  if (key != nullptr) RegCloseKey(key);
}

// Windows 95/98: naisvc.exe plays win98 for this test (the version Wine
// gives it by its name). Installing sets the RunServices value, starting and
// stopping do nothing, removing deletes the value.
TEST_F(NaisvcTest, OnWindows98TheRunServicesValue) {
  pkttest::remove_service(kService);
  const char* defaults = "Software\\Wine\\AppDefaults\\naisvc.exe";
  ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, defaults, "Version", REG_SZ, "win98", 6), 0);
  const char* run_services = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
  RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, run_services, kService);
  EXPECT_EQ(RunFor("naisvc.exe", "-W", 20000), 0);
  char value[MAX_PATH] = "";
  DWORD size = sizeof value;
  EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, run_services, kService, RRF_RT_REG_SZ, nullptr, value, &size), 0);
  std::string expected = program_directory() + "naisvc.exe";
  if (expected.find(' ') != std::string::npos) expected = "\"" + expected + "\"";
  EXPECT_EQ(std::string(value), expected);
  EXPECT_EQ(RunFor("naisvc.exe", "-S", 20000), 0);
  EXPECT_EQ(RunFor("naisvc.exe", "/g", 20000), 0);
  EXPECT_EQ(pkttest::service_state(kService), 0u);  // no service on 9x
  EXPECT_EQ(RunFor("naisvc.exe", "-u", 20000), 0);
  size = sizeof value;
  EXPECT_NE(RegGetValueA(HKEY_LOCAL_MACHINE, run_services, kService, RRF_RT_REG_SZ, nullptr, value, &size), 0);
  RegSetKeyValueA(HKEY_CURRENT_USER, defaults, "Version", REG_SZ, "winxp", 6);
}

// A refused direct-interface registration ends the program with its log
// entry. Run in the foreground: Wine's service control manager keeps a
// service whose process ended while start pending in that state for good.
TEST_F(NaisvcTest, RegistrationRefusedEndsTheProgramWithItsLogEntry) {
  SetKnob("RegisterStatus", 0x111);
  EXPECT_EQ(RunFor("naisvc.exe", "-T", 20000), 0);
  std::string log = ReadAll(work_directory + "\\Errlog.txt");
  EXPECT_EQ(naitest::Entries(log).size(), 1u) << log;
  EXPECT_TRUE(HasEntry(log, "Register compoenet error!")) << log;
  std::string listing = Dmils();
  EXPECT_NE(listing.find("     3 Version                  status 4099"), std::string::npos) << listing;
}

}  // namespace
