// Devices of simulated drivers: how CreateFileA finds them, and I/O on them
// with Windows' overlapped rules, through a small device made here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "device.h"
#include "machine.h"
#include "win32.h"

namespace {

using simwin::Device;
using simwin::DeviceHandle;
using simwin::IoRequest;
using simwin::Machine;
using simwin::PendingIoRef;

constexpr DWORD kEcho = 0x1000;  // completes at once: out = in
constexpr DWORD kRefuse = 0x1004;  // fails at once with ERROR_NOT_SUPPORTED

// Echo and refusal complete at once; reads pend when they can (or complete
// at once with `immediate_read` bytes), and the test completes them.
struct TestDevice : Device {
  // Held by open, io, close and take_pending, so requests may arrive on one thread while another
  // picks them up.
  std::mutex mu;
  std::vector<PendingIoRef> pending;
  std::vector<bool> had_pending;  // per request: whether the driver was given a pending ref
  // 0 lets overlapped reads pend; any other value makes a read complete at once with at most that
  // many bytes.
  DWORD immediate_read = 0;
  int opens = 0, closes = 0;

  // Points back to the device without owning it, so the device must outlive its handles; the
  // fixtures and tests keep it in a shared_ptr meanwhile.
  struct Handle : DeviceHandle {
    TestDevice* device;
    explicit Handle(TestDevice* d) : device(d) {}
    // The return value decides the path: ERROR_SUCCESS or an error finishes the request at once,
    // while ERROR_IO_PENDING means the stored ref will be completed later through complete_io().
    DWORD io(const IoRequest& request, DWORD* transferred, const PendingIoRef& ref) override {
      std::lock_guard lock(device->mu);
      device->had_pending.push_back(ref != nullptr);
      if (request.kind == IoRequest::kIoctl && request.code == kEcho) {
        // The smaller buffer sets the size, so an echo into a short output is cut and still
        // succeeds.
        DWORD n = std::min(request.in_size, request.out_size);
        std::memcpy(request.out, request.in, n);
        *transferred = n;
        return ERROR_SUCCESS;
      }
      if (request.kind == IoRequest::kIoctl && request.code == kRefuse) return ERROR_NOT_SUPPORTED;
      // A read without a ref has to finish here, because nobody could complete it later; with
      // immediate_read at 0 it succeeds with 0 bytes.
      if (request.kind == IoRequest::kRead && (device->immediate_read != 0 || !ref)) {
        *transferred = std::min(device->immediate_read, request.out_size);
        std::memset(request.out, 'r', *transferred);
        return ERROR_SUCCESS;
      }
      // Nothing is transferred yet. The ref waits in arrival order until take_pending() hands it
      // to the test.
      device->pending.push_back(ref);
      return ERROR_IO_PENDING;
    }
    void close() override {
      std::lock_guard lock(device->mu);
      ++device->closes;
    }
  };

  // Ignores the access and sharing arguments and succeeds every time, so a failed CreateFileA in
  // these tests comes from the name lookup. The open count shows whether the lookup got as far as
  // the driver.
  std::unique_ptr<DeviceHandle> open(DWORD, DWORD, DWORD, DWORD*) override {
    std::lock_guard lock(mu);
    ++opens;
    return std::make_unique<Handle>(this);
  }

  // Hands out the oldest pending request. It tries 500 times with 2 ms between, about a second in
  // all, and returns null if none arrives, which the tests check.
  PendingIoRef take_pending() {
    for (int i = 0; i < 500; ++i) {
      {
        // The lock ends with this inner block, before the sleep; held across it, it would keep
        // io() from adding the request being waited for.
        std::lock_guard lock(mu);
        if (!pending.empty()) {
          PendingIoRef ref = pending.front();
          pending.erase(pending.begin());
          return ref;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
  }
};

class SimWinDevice : public ::testing::Test {
 protected:
  // The name table is not part of the fixture object, so TearDown must take the name out again or
  // the next test would find this device.
  void SetUp() override { simwin::register_device("TESTDEV", device_); }
  void TearDown() override { simwin::unregister_device("TESTDEV"); }

  HANDLE open(const char* name = "\\\\.\\TESTDEV", DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  }

  // Declared before the device, so it is built first and destroyed last.
  Machine machine_;
  std::shared_ptr<TestDevice> device_ = std::make_shared<TestDevice>();
};

TEST_F(SimWinDevice, ImmediateCompletionSignalsTheEventAndReportsBytes) {
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The log shows the raw values: c0000000 is GENERIC_READ | GENERIC_WRITE, disposition 3 is
  // OPEN_EXISTING, and 40000000 is FILE_FLAG_OVERLAPPED.
  EXPECT_EQ(machine_.calls().back(), "CreateFileA \\\\.\\TESTDEV access=c0000000 share=0 disposition=3 flags=40000000");
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char out[8] = {};
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(h, kEcho, const_cast<char*>("abc"), 3, out, sizeof out, &bytes, &ov));
  EXPECT_EQ(bytes, 3u);
  EXPECT_STREQ(out, "abc");
  // Even a request that never pended fills the OVERLAPPED, with the status in Internal and the
  // byte count in InternalHigh, so GetOverlappedResult can report it afterwards.
  EXPECT_EQ(ov.Internal, 0u);
  EXPECT_EQ(ov.InternalHigh, 3u);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
  DWORD again = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &again, FALSE));
  EXPECT_EQ(again, 3u);

  // Cleared first, so an error left by an earlier call cannot pass for the one expected here.
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(h, kRefuse, nullptr, 0, nullptr, 0, &bytes, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(ov.hEvent);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(device_->closes, 1);
}

// Without FILE_FLAG_OVERLAPPED and an OVERLAPPED the driver is given a null ref and has to finish
// inside io(). The read returns although immediate_read is 0, and both entries in had_pending are
// false.
TEST_F(SimWinDevice, SynchronousRequestsGetNoPendingRef) {
  HANDLE h = open("\\\\.\\TESTDEV", FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char out[8] = {};
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(h, kEcho, const_cast<char*>("xy"), 2, out, sizeof out, &bytes, nullptr));
  EXPECT_EQ(bytes, 2u);
  ASSERT_TRUE(ReadFile(h, out, sizeof out, &bytes, nullptr));
  EXPECT_EQ(device_->had_pending, (std::vector<bool>{false, false}));
  CloseHandle(h);
}

TEST_F(SimWinDevice, PendingRequestsCompleteLaterWithTheirResult) {
  struct Case {
    // The third pair fails after 2 bytes: a failed request must still report the count it was
    // completed with.
    DWORD error, bytes;
  } cases[] = {{ERROR_SUCCESS, 7}, {ERROR_OPERATION_ABORTED, 0}, {ERROR_GEN_FAILURE, 2}};
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  for (const Case& c : cases) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // signalled: starting the read resets it
    char buffer[16];
    SetLastError(0);
    ASSERT_FALSE(ReadFile(h, buffer, sizeof buffer, nullptr, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_TIMEOUT);
    DWORD bytes = 99;
    // Asking without waiting must fail while the request is pending, and with ERROR_IO_INCOMPLETE,
    // which tells "not yet" from a real failure.
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    PendingIoRef pending = device_->take_pending();
    ASSERT_TRUE(pending);
    // The ref carries the caller's own buffer and OVERLAPPED pointers, so both must stay alive
    // until the request is completed.
    EXPECT_EQ(simwin::pending_request(pending).out, buffer);
    EXPECT_EQ(simwin::pending_request(pending).overlapped, &ov);
    std::thread completer([&] {
      // The delay lets the call below start waiting first, so that it is normally woken by the
      // completion and does not just find it done.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      simwin::complete_io(pending, c.error, c.bytes);
    });
    SetLastError(0);
    BOOL ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
    // The thread uses this iteration's locals by reference, so it must end before they go out of
    // scope.
    completer.join();
    EXPECT_EQ(ok, c.error == ERROR_SUCCESS ? TRUE : FALSE) << c.error;
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(ov.Internal, c.error);
    EXPECT_EQ(ov.InternalHigh, c.bytes);
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(ov.hEvent);
  }
  CloseHandle(h);
}

// Filled by the completion routine and read by the test. It is a global because the routine's
// fixed signature has no room for a context pointer.
struct RoutineCall {
  DWORD error = 0, bytes = 0;
  LPOVERLAPPED overlapped = nullptr;
  std::thread::id thread;
  int count = 0;
};
RoutineCall routine_call;

void WINAPI on_read_done(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  routine_call.error = error;
  routine_call.bytes = bytes;
  routine_call.overlapped = overlapped;
  routine_call.thread = std::this_thread::get_id();
  ++routine_call.count;
}

TEST_F(SimWinDevice, ReadFileExRoutineRunsOnlyInAnAlertableWaitOfTheStartingThread) {
  // The global keeps its values between tests, so the count has to start again from zero.
  routine_call = RoutineCall{};
  HANDLE h = open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  char buffer[16];
  ASSERT_TRUE(ReadFileEx(h, buffer, sizeof buffer, &ov, on_read_done));
  PendingIoRef pending = device_->take_pending();
  ASSERT_TRUE(pending);
  // Completed and joined on another thread: from here on the routine is due, but it must not run
  // on the thread that completed the read.
  std::thread([&] { simwin::complete_io(pending, ERROR_SUCCESS, 5); }).join();

  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Three waits that are not alertable must leave the routine queued, even though its result is
  // ready.
  Sleep(1);
  SleepEx(1, FALSE);
  EXPECT_EQ(WaitForSingleObject(event, 1), WAIT_TIMEOUT);
  EXPECT_EQ(routine_call.count, 0);
  // The alertable sleep ends early with WAIT_IO_COMPLETION once the routine has run, so the full
  // second is not spent.
  EXPECT_EQ(SleepEx(1000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(routine_call.count, 1);
  EXPECT_EQ(routine_call.bytes, 5u);
  EXPECT_EQ(routine_call.error, 0u);
  EXPECT_EQ(routine_call.overlapped, &ov);
  EXPECT_EQ(routine_call.thread, std::this_thread::get_id());

  // Completed at once: TRUE, and the routine waits for an alertable wait all the same.
  device_->immediate_read = 4;
  // The OVERLAPPED and the buffer can be used again because the first read is finished and its
  // routine has run.
  ASSERT_TRUE(ReadFileEx(h, buffer, sizeof buffer, &ov, on_read_done));
  EXPECT_EQ(routine_call.count, 1);
  EXPECT_EQ(WaitForSingleObjectEx(event, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(routine_call.count, 2);
  EXPECT_EQ(routine_call.bytes, 4u);
  EXPECT_EQ(SleepEx(0, TRUE), 0u);  // nothing left to run
  CloseHandle(event);
  CloseHandle(h);
}

TEST_F(SimWinDevice, DosNamesAndKernelDriversReachDevices) {
  SetLastError(0);
  EXPECT_EQ(open("\\\\.\\ALIAS"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The target matches the registered "TESTDEV" in another case, and the alias itself is opened in
  // lower case below, so neither step depends on case.
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "ALIAS", "\\Device\\TestDev"));
  HANDLE h = open("\\\\.\\alias");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // One open, not two: the attempt before the alias existed never reached the driver.
  EXPECT_EQ(device_->opens, 1);

  auto driver = std::make_shared<TestDevice>();
  // A kernel driver can be opened only while its service runs, so registering it and adding the
  // service are not enough; the state must also be set to SERVICE_RUNNING.
  simwin::register_kernel_driver("ZTEST", "ZTEST", driver);
  simwin::ServiceConfig service;
  service.name = "ZTEST";
  machine_.add_service(service);
  SetLastError(0);
  EXPECT_EQ(open("\\\\.\\ZTEST"), INVALID_HANDLE_VALUE);  // stopped
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  machine_.set_service_state("ZTEST", SERVICE_RUNNING);
  h = open("\\\\.\\ZTEST");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(driver->opens, 1);
  // TearDown removes only TESTDEV, so this name has to be taken out here.
  simwin::unregister_device("ZTEST");
}

TEST_F(SimWinDevice, DynamicDriversLoadThroughTheShortPathOfTheirFile) {
  auto driver = std::make_shared<TestDevice>();
  simwin::register_dynamic_driver("ZTEST3.VXD", driver);
  // The short form of the path added below. Registering the driver is not enough: its file must
  // exist on the machine before this name opens.
  const char* name = "\\\\.\\C:\\PROGRA~1\\ZARNNE~1\\ZTEST3.VXD";
  DWORD flags = FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED;
  SetLastError(0);
  EXPECT_EQ(CreateFileA(name, 0, 0, nullptr, CREATE_NEW, flags, nullptr), INVALID_HANDLE_VALUE);  // no file yet
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  machine_.add_file("C:\\Program Files\\Zarn Networks\\ZTEST3.VXD", "driver");
  HANDLE first = CreateFileA(name, 0, 0, nullptr, CREATE_NEW, flags, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Both opens share one loaded driver, which stays until the last handle is closed; closing the
  // first must not unload it.
  HANDLE second = CreateFileA(name, 0, 0, nullptr, CREATE_NEW, flags, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(simwin::dynamic_driver_loaded("ztest3.vxd"));
  CloseHandle(first);
  EXPECT_TRUE(simwin::dynamic_driver_loaded("ZTEST3.VXD"));
  CloseHandle(second);
  EXPECT_FALSE(simwin::dynamic_driver_loaded("ZTEST3.VXD"));
  // The attempt made before the file existed is not counted.
  EXPECT_EQ(driver->opens, 2);
  // For a dynamic driver FILE_FLAG_DELETE_ON_CLOSE unloads the driver with its last handle and
  // does not delete the file, unlike for an ordinary file.
  EXPECT_TRUE(machine_.file_exists("C:\\Program Files\\Zarn Networks\\ZTEST3.VXD"));  // the driver's file stays
}

}  // namespace
