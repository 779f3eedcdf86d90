// The service control manager of the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine.h"
#include "win32.h"

namespace {

using simwin::Machine;

// Drives the service control API against a machine made anew for each test, and checks return
// values, last errors, the machine's own record of the service and its call log. A test opens a
// manager, gets a service handle through it, and then starts, stops or queries the service. The
// helper registers the same demand-start kernel driver each time, and its arguments reappear in
// the expected log and configuration. Most failing calls are preceded by SetLastError(0), so that
// the code read afterwards comes from that call. Switches on the machine inject the failures that
// ordinary calls would not cause.
class SimWinServices : public ::testing::Test {
 protected:
  // The returned handle carries only GENERIC_EXECUTE, which covers start and stop but not reading
  // the configuration. On failure the result is null and the last error is left for the caller to
  // check.
  SC_HANDLE create(SC_HANDLE manager) {
    return CreateServiceA(manager, "ZARNPKT4", "ZARNPKT4 Protocol Driver", GENERIC_EXECUTE, SERVICE_KERNEL_DRIVER,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\WINDOWS\\System32\\DRIVERS\\ZARNPKT4.SYS",
                          "PNP_TDI", nullptr, nullptr, nullptr, nullptr);
  }
  Machine machine_;
};

TEST_F(SimWinServices, CreateStartStopAndTheCallsTheyLeave) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SetLastError(0);
  EXPECT_EQ(OpenServiceA(manager, "ZARNPKT4", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);

  SC_HANDLE service = create(manager);
  ASSERT_NE(service, nullptr);
  // Service names ignore case: the service was created in capitals and is found here in lower
  // case.
  ASSERT_TRUE(machine_.service("zarnpkt4"));
  EXPECT_EQ(machine_.service("ZARNPKT4")->state, SERVICE_STOPPED);
  EXPECT_EQ(machine_.service("ZARNPKT4")->load_order_group, "PNP_TDI");
  SetLastError(0);
  // The name alone decides: even identical arguments are refused once the service exists.
  EXPECT_EQ(create(manager), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  SERVICE_STATUS status{};
  SetLastError(0);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(machine_.service("ZARNPKT4")->state, SERVICE_RUNNING);
  SetLastError(0);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwServiceType, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(machine_.service("ZARNPKT4")->state, SERVICE_STOPPED);
  EXPECT_TRUE(CloseServiceHandle(service));
  EXPECT_TRUE(CloseServiceHandle(manager));
  // The first close ended the handle. The log can no longer name it, hence the question mark in
  // the last expected entry.
  EXPECT_FALSE(CloseServiceHandle(manager));

  // Refused calls are logged like successful ones, so the create, the start and the stop each
  // appear twice. Access masks are in hex: f003f is SC_MANAGER_ALL_ACCESS, f01ff is
  // SERVICE_ALL_ACCESS and 20000000 is GENERIC_EXECUTE.
  const std::vector<std::string> expected = {
      "OpenSCManagerA access=f003f",
      "OpenServiceA ZARNPKT4 access=f01ff",
      "CreateServiceA ZARNPKT4 display=ZARNPKT4 Protocol Driver access=20000000 type=1 start=3 error=1 "
      "path=C:\\WINDOWS\\System32\\DRIVERS\\ZARNPKT4.SYS group=PNP_TDI",
      "CreateServiceA ZARNPKT4 display=ZARNPKT4 Protocol Driver access=20000000 type=1 start=3 error=1 "
      "path=C:\\WINDOWS\\System32\\DRIVERS\\ZARNPKT4.SYS group=PNP_TDI",
      "ControlService ZARNPKT4 1",
      "StartServiceA ZARNPKT4",
      "StartServiceA ZARNPKT4",
      "ControlService ZARNPKT4 1",
      "CloseServiceHandle ZARNPKT4",
      "CloseServiceHandle SCManager",
      "CloseServiceHandle ?",
  };
  EXPECT_EQ(machine_.calls(), expected);
}

TEST_F(SimWinServices, AccessRightsAreChecked) {
  SC_HANDLE connect_only = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(connect_only, nullptr);
  SetLastError(0);
  EXPECT_EQ(create(connect_only), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(LockServiceDatabase(connect_only), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(connect_only);

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  SC_HANDLE service = create(manager);
  // Success here also shows that the denied create above registered nothing, or this one would
  // fail with ERROR_SERVICE_EXISTS.
  ASSERT_NE(service, nullptr);
  SC_HANDLE query_only = OpenServiceA(manager, "ZARNPKT4", SERVICE_QUERY_STATUS);
  SetLastError(0);
  // Rights belong to the handle, not to the service: this handle may not start it, while the one
  // from create() may.
  EXPECT_FALSE(StartServiceA(query_only, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(StartServiceA(service, 0, nullptr));  // GENERIC_EXECUTE grants start and stop
  CloseServiceHandle(query_only);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  // Comes last because it refuses new manager handles, which the steps above need.
  machine_.deny_service_manager(true);
  SetLastError(0);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(SimWinServices, ConfigFillsTheCallersBuffer) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(create(manager), nullptr);
  SC_HANDLE service = OpenServiceA(manager, "zarnpkt4", SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  DWORD needed = 0;
  SetLastError(0);
  // The usual sizing call: it fails for lack of room but still reports the bytes needed.
  EXPECT_FALSE(QueryServiceConfigA(service, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // The strings are stored behind the structure in the same buffer, so the size must exceed the
  // structure alone.
  ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGA));
  std::vector<char> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  // One byte too few is refused outright rather than truncated. The size is also the output
  // argument, so the next call uses the value this one leaves there.
  EXPECT_FALSE(QueryServiceConfigA(service, config, needed - 1, &needed));
  ASSERT_TRUE(QueryServiceConfigA(service, config, needed, &needed));
  EXPECT_EQ(config->dwServiceType, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
  EXPECT_STREQ(config->lpBinaryPathName, "C:\\WINDOWS\\System32\\DRIVERS\\ZARNPKT4.SYS");
  EXPECT_STREQ(config->lpLoadOrderGroup, "PNP_TDI");
  EXPECT_STREQ(config->lpDisplayName, "ZARNPKT4 Protocol Driver");
  // Each string must start behind the structure and inside the buffer. That includes the
  // dependencies and the account name, which were null at creation: they still come back as
  // pointers into the buffer.
  for (char* text : {config->lpBinaryPathName, config->lpLoadOrderGroup, config->lpDependencies,
                     config->lpServiceStartName, config->lpDisplayName}) {
    EXPECT_GE(text, buffer.data() + sizeof(QUERY_SERVICE_CONFIGA));
    EXPECT_LT(text, buffer.data() + buffer.size());
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(SimWinServices, TheDatabaseLockCanBeBusy) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // Makes the next two lock attempts fail as if another program held the lock; the third gets it.
  machine_.lock_database_busy(2);
  for (int i = 0; i < 2; ++i) {
    SetLastError(0);
    EXPECT_EQ(LockServiceDatabase(manager), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DATABASE_LOCKED);
  }
  SC_LOCK lock = LockServiceDatabase(manager);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(machine_.database_locked());
  EXPECT_EQ(LockServiceDatabase(manager), nullptr);  // held
  EXPECT_TRUE(UnlockServiceDatabase(lock));
  EXPECT_FALSE(machine_.database_locked());
  // A lock can be released only once.
  EXPECT_FALSE(UnlockServiceDatabase(lock));
  CloseServiceHandle(manager);
  std::vector<std::string> calls = machine_.calls();
  // Failed attempts count as well: two while busy, one that succeeds and one while the lock is
  // held.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "LockServiceDatabase"), 4);
}

TEST_F(SimWinServices, StartCanBeMadeToFail) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = create(manager);
  machine_.fail_service_start("ZARNPKT4", ERROR_SERVICE_REQUEST_TIMEOUT);
  SetLastError(0);
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_REQUEST_TIMEOUT);
  // A failed start must leave the service stopped, or the retry below would report that it is
  // already running.
  EXPECT_EQ(machine_.service("ZARNPKT4")->state, SERVICE_STOPPED);
  // ERROR_SUCCESS removes the injected failure, and the same service handle can then start the
  // service.
  machine_.fail_service_start("ZARNPKT4", ERROR_SUCCESS);
  EXPECT_TRUE(StartServiceA(service, 0, nullptr));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

}  // namespace
