// naisvc.exe as Wine's service control manager runs it, seen from inside:
// the message boxes the service process shows (each pressed OK, as a user
// would, so that the service goes on) and the status reports it passes to
// SetServiceStatus, read from the traced prefix's file (service_trace.h).
// Started with: scripts/wine-prefix.sh start PREFIX traced.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "nai_wine.h"
#include "service_trace.h"
#include "stand_in.h"
#include "win32.h"

namespace {

using naitest::Box;
using naitest::kService;
using naitest::ServiceTrace;
using naitest::Status;

constexpr char kTrace[] = "C:\\services-trace.txt";
constexpr uint32_t kExitCodeUntilStopped = 1066;  // the Win32 exit code until the stop sets it to 0
constexpr uint32_t kReportedType = 0x30;  // the type naisvc reports, as its record has it

bool ProcessEnded(uint32_t id) {
  if (id == 0) return false;
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

bool Ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

struct ServiceInside : ::testing::Test {
  ServiceTrace trace{kTrace};

  static void SetUpTestSuite() {
    ASSERT_NE(GetFileAttributesA(kTrace), INVALID_FILE_ATTRIBUTES)
        << kTrace << " is missing: run in a prefix made by wine-prefix.sh start PREFIX traced";
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, naitest::kKnobs);
    DeleteFileA((pkttest::program_directory() + "dmisp.db").c_str());
    ASSERT_TRUE(naitest::StartProvider());
  }
  static void TearDownTestSuite() {
    pkttest::remove_service(kService);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, naitest::kKnobs);
    naitest::StopProvider();
  }
  void SetUp() override {
    ASSERT_TRUE(pkttest::remove_service(kService));
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, naitest::kKnobs);
    RemoveDirectoryA(naitest::ServiceLogPath().c_str());
    DeleteFileA(naitest::ServiceLogPath().c_str());
    trace.Mark();
  }
  void TearDown() override {
    // A service left with a box open would hold its entry: end it.
    uint32_t id = trace.ServiceProcess(kService);
    if (id != 0 && !Drive([&] { return ProcessEnded(id); }, 5000)) {
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
      if (process != nullptr) {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
      }
    }
    RemoveDirectoryA(naitest::ServiceLogPath().c_str());
  }

  // Eight adapters laid out, naisvc installed and started, and running.
  static void InstallAndRun() {
    std::string laid_out;
    ASSERT_EQ(pkttest::run_program("naisim.exe", "", &laid_out), 0) << laid_out;
    ASSERT_EQ(naitest::RunFor("naisvc.exe", "-W", 20000), 0);
    ASSERT_EQ(naitest::RunFor("naisvc.exe", "-S", 20000), 0);
    ASSERT_EQ(pkttest::wait_for_service_state(kService, SERVICE_RUNNING, 15000), DWORD{SERVICE_RUNNING});
  }

  // Polls until `done`, pressing OK on every box the service shows on the
  // way; false when `ms` passed first.
  template <typename Done>
  bool Drive(Done done, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
      uint32_t id = trace.ServiceProcess(kService);
      if (id != 0) {
        for (const Box& box : trace.Boxes(id)) {
          if (!box.returned) naitest::CloseBox(box);
        }
      }
      if (done()) return true;
      if (GetTickCount() - start > ms) return false;
      Sleep(50);
    }
  }

  // naisvc -S, then, when the service came up, naisvc -G; each driven to its end.
  void StartThenStop() {
    HANDLE start = naitest::StartProgram("naisvc.exe", "-S");
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(Drive([&] { return Ended(start); }, 20000)) << "naisvc -S does not end";
    CloseHandle(start);
    uint32_t id = 0;
    ASSERT_TRUE(Drive(
        [&] {
          id = trace.ServiceProcess(kService);
          return pkttest::service_state(kService) == SERVICE_RUNNING || ProcessEnded(id);
        },
        20000))
        << "the service neither runs nor ends";
    if (pkttest::service_state(kService) == SERVICE_RUNNING) {
      HANDLE stop = naitest::StartProgram("naisvc.exe", "-G");
      ASSERT_NE(stop, nullptr);
      ASSERT_TRUE(Drive([&] { return Ended(stop) && ProcessEnded(id); }, 20000)) << "the service does not end";
      CloseHandle(stop);
    }
  }
};

// One path through the service: how the machine is laid out, and what the
// service shows, reports and logs on its way from start (and stop, when it
// came up) to its end.
struct Report {
  uint32_t state, check_point, win32_exit;
};
struct InsideCase {
  const char* name;
  const char* naisim;   // naisim's arguments
  const char* knob;     // a provider knob set to 0x105 (a refusal), or nullptr
  bool fresh_provider;  // a provider without the component (it adds it from the MIF)
  bool log_is_a_directory;  // LogError cannot open Errlog.txt
  struct Shown {
    const char* text;
    const char* title;
    size_t after;  // the reports made before it was shown (none while it is open)
  };
  std::vector<Shown> boxes;
  std::vector<Report> reports;
  DWORD end_state;  // the manager's state of the service at the end
  std::vector<std::string> log;
};

const InsideCase kInsideCases[] = {
    {"StartAndStop", "", nullptr, false, false, {},
     {{SERVICE_START_PENDING, 0, kExitCodeUntilStopped}, {SERVICE_RUNNING, 1, kExitCodeUntilStopped},
      {SERVICE_STOP_PENDING, 2, kExitCodeUntilStopped}, {SERVICE_STOPPED, 3, 0}},
     SERVICE_STOPPED,
     {"TORVIN Component Instrumenation Service start", "Got SERVICE CONTROL STOP or SHUTDOWN"}},
    // Every entry it cannot write is a box: the start's on the service
    // thread, the stop's on the dispatcher's; the service goes on after each.
    {"LogCannotBeOpened", "", nullptr, false, true, {{"TESt", "eee", 0}, {"TESt", "eee", 2}},
     {{SERVICE_START_PENDING, 0, kExitCodeUntilStopped}, {SERVICE_RUNNING, 1, kExitCodeUntilStopped},
      {SERVICE_STOP_PENDING, 2, kExitCodeUntilStopped}, {SERVICE_STOPPED, 3, 0}},
     SERVICE_STOPPED, {}},
    // The box comes before any report; when it is closed the process ends
    // and the manager counts the start as failed.
    {"NinthAdapterOfTheMaker", "-ninth", nullptr, false, false,
     {{"This component instrumentation only support up to 8 adapters", kService, 0}}, {}, SERVICE_STOPPED,
     {"TORVIN Component Instrumenation Service start"}},
    {"NoAdapterOfTheMaker", "-count 0", nullptr, false, false, {}, {{SERVICE_STOPPED, 0, kExitCodeUntilStopped}},
     SERVICE_STOPPED, {"TORVIN Component Instrumenation Service start", "Cannot find any network adapter card."}},
    // No stopped report: Wine's manager keeps the service start pending.
    {"ProviderRefusesTheComponent", "", "AddStatus", true, false, {},
     {{SERVICE_START_PENDING, 0, kExitCodeUntilStopped}}, SERVICE_START_PENDING,
     {"TORVIN Component Instrumenation Service start", "Register compoenet error!"}},
    {"ProviderRefusesTheInstrumentation", "", "RegisterStatus", false, false, {},
     {{SERVICE_START_PENDING, 0, kExitCodeUntilStopped}}, SERVICE_START_PENDING,
     {"TORVIN Component Instrumenation Service start", "Register compoenet error!"}},
};

struct BoxesAndReports : ServiceInside, ::testing::WithParamInterface<InsideCase> {};

TEST_P(BoxesAndReports, FromStartToEnd) {
  const InsideCase& c = GetParam();
  std::string laid_out;
  ASSERT_EQ(pkttest::run_program("naisim.exe", c.naisim, &laid_out), 0) << laid_out;
  if (c.fresh_provider) {
    naitest::StopProvider();
    DeleteFileA((pkttest::program_directory() + "dmisp.db").c_str());
    ASSERT_TRUE(naitest::StartProvider());
  }
  if (c.knob != nullptr) {
    ASSERT_TRUE(naitest::SetKnob(c.knob, 0x105));
  }
  if (c.log_is_a_directory) {
    ASSERT_TRUE(CreateDirectoryA(naitest::ServiceLogPath().c_str(), nullptr));
  }
  ASSERT_EQ(naitest::RunFor("naisvc.exe", "-W", 20000), 0);
  trace.Mark();

  StartThenStop();

  uint32_t id = trace.ServiceProcess(kService);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(ProcessEnded(id));
  EXPECT_EQ(pkttest::service_state(kService), c.end_state);

  std::vector<Box> boxes = trace.Boxes(id);
  std::vector<Status> reports = trace.Statuses(id);
  ASSERT_EQ(boxes.size(), c.boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE("box " + std::to_string(i + 1));
    EXPECT_EQ(boxes[i].text, c.boxes[i].text);
    EXPECT_EQ(boxes[i].title, c.boxes[i].title);
    EXPECT_EQ(boxes[i].owner, "00000000");  // no owner window
    EXPECT_EQ(boxes[i].type, "00000000");   // MB_OK
    // It waited until OK was pressed.
    EXPECT_TRUE(boxes[i].returned);
    EXPECT_EQ(boxes[i].result, uint32_t{IDOK});
    // Shown where the path shows it; the service waits while it is open.
    size_t before = 0, before_closed = 0;
    for (const Status& s : reports) {
      before += s.at < boxes[i].called_at;
      before_closed += s.at < boxes[i].returned_at;
    }
    EXPECT_EQ(before, c.boxes[i].after);
    EXPECT_EQ(before_closed, c.boxes[i].after) << "reported while the box was open";
  }

  std::vector<std::string> got, wanted;
  for (const Status& s : reports) got.push_back(naitest::ToString(s));
  for (const Report& r : c.reports) {
    wanted.push_back(naitest::ToString(Status{0, kReportedType, r.state,
                                              SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, r.win32_exit, 0,
                                              r.check_point, 10000}));
  }
  EXPECT_EQ(got, wanted);
  // The control handler reports stop pending on the dispatcher's thread;
  // the service thread makes every other report.
  for (size_t i = 1; i < reports.size(); ++i) {
    if (reports[i].state == SERVICE_STOP_PENDING) {
      EXPECT_NE(reports[i].thread, reports[0].thread);
    } else {
      EXPECT_EQ(reports[i].thread, reports[0].thread) << naitest::ToString(reports[i]);
    }
  }

  if (!c.log_is_a_directory) {
    std::string log = naitest::ReadAll(naitest::ServiceLogPath());
    EXPECT_TRUE(naitest::EntriesAre(log, c.log)) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Service, BoxesAndReports, ::testing::ValuesIn(kInsideCases),
                         [](const ::testing::TestParamInfo<InsideCase>& info) { return info.param.name; });

// An earlier entry of the same name, deleted while its service runs, stays
// until the service stops: installing waits for it to go, then installs.
TEST_F(ServiceInside, InstallWaitsForAnEarlierEntryToGo) {
  ASSERT_NO_FATAL_FAILURE(InstallAndRun());
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE earlier = OpenServiceA(manager, kService, SERVICE_STOP | DELETE);
  ASSERT_NE(earlier, nullptr);
  ASSERT_TRUE(DeleteService(earlier));
  ASSERT_EQ(pkttest::service_state(kService), DWORD{SERVICE_RUNNING});  // still there

  DWORD started = GetTickCount();
  HANDLE install = naitest::StartProgram("naisvc.exe", "-W");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(WaitForSingleObject(install, 1500), DWORD{WAIT_TIMEOUT}) << "it did not wait";
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(earlier, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(earlier);
  CloseServiceHandle(manager);
  EXPECT_EQ(naitest::Finish(install, 20000), 0);
  DWORD took = GetTickCount() - started;
  EXPECT_GE(took, 1500u);
  EXPECT_LT(took, 15000u);
  // The new entry, installed and not started.
  EXPECT_EQ(pkttest::service_state(kService), DWORD{SERVICE_STOPPED});
  pkttest::ServiceConfig config;
  ASSERT_TRUE(pkttest::service_config(kService, &config));
  EXPECT_EQ(config.start_type, DWORD{SERVICE_AUTO_START});
}

// Controls while it runs: the manager passes on what naisvc accepts (stop)
// and what every service gets (interrogate, the service's own codes); each
// is logged and reported with the state as it is and the next check point.
TEST_F(ServiceInside, ControlsWhileRunningReportTheNextCheckPoint) {
  struct Control {
    DWORD code;
    DWORD error;  // the manager's answer to ControlService, 0 when it passes it on
  };
  const Control kControls[] = {{SERVICE_CONTROL_INTERROGATE, 0},
                               {SERVICE_CONTROL_PAUSE, ERROR_INVALID_SERVICE_CONTROL},
                               {SERVICE_CONTROL_CONTINUE, ERROR_INVALID_SERVICE_CONTROL},
                               {200, 0}};
  ASSERT_NO_FATAL_FAILURE(InstallAndRun());
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  for (const Control& c : kControls) {
    SERVICE_STATUS status{};
    BOOL passed = ControlService(service, c.code, &status);
    EXPECT_EQ(passed ? 0 : GetLastError(), c.error) << "control " << c.code;
  }
  ASSERT_EQ(naitest::RunFor("naisvc.exe", "-G", 20000), 0);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  uint32_t id = trace.ServiceProcess(kService);
  ASSERT_TRUE(Drive([&] { return ProcessEnded(id); }, 15000));

  std::vector<std::string> got;
  for (const Status& s : trace.Statuses(id)) got.push_back(naitest::ToString(s));
  std::vector<std::string> wanted;
  const Report kReports[] = {{SERVICE_START_PENDING, 0, kExitCodeUntilStopped}, {SERVICE_RUNNING, 1, kExitCodeUntilStopped},
                             {SERVICE_RUNNING, 2, kExitCodeUntilStopped},       {SERVICE_RUNNING, 3, kExitCodeUntilStopped},
                             {SERVICE_STOP_PENDING, 4, kExitCodeUntilStopped},  {SERVICE_STOPPED, 5, 0}};
  for (const Report& r : kReports) {
    wanted.push_back(naitest::ToString(Status{0, kReportedType, r.state, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN,
                                              r.win32_exit, 0, r.check_point, 10000}));
  }
  EXPECT_EQ(got, wanted);
  std::string log = naitest::ReadAll(naitest::ServiceLogPath());
  EXPECT_TRUE(naitest::EntriesAre(log, {"TORVIN Component Instrumenation Service start", "Got SERVICE CONTROL Continue",
                                        "Got SERVICE default.", "Got SERVICE CONTROL STOP or SHUTDOWN"}))
      << log;
}

}  // namespace
