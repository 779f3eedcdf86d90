// Plays the network for a program that reads frames through ZARNPKT from the
// stand-in protocol driver: waits until the driver is running and a read is
// waiting on it, then delivers one frame, a broadcast ARP request from
// 02:00:5A:52:4E:99, to an adapter, and ends. Run it beside the program
// (scripts/wine-run.sh PREFIX zarnsim_frame.exe &):
//   zarnsim_frame [adapter]     default: adapter 0 ("\Device\E100B1")
// Exit status 0 once delivered, 1 when no read came within a minute.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "control.h"
#include "win32.h"

namespace {

constexpr DWORD kPollMs = 50;
constexpr DWORD kPolls = 60 * 1000 / kPollMs;

// The control device of whichever build runs: ZARNPKT5 (Windows 2000, XP) or ZARNPKT4.
HANDLE OpenControl(const char** driver) {
  static const char* const kDrivers[] = {"ZARNPKT5", "ZARNPKT4"};
  for (const char* name : kDrivers) {
    char path[32];
    snprintf(path, sizeof path, "\\\\.\\%sCtl", name);
    HANDLE control = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (control != INVALID_HANDLE_VALUE) {
      *driver = name;
      return control;
    }
  }
  return INVALID_HANDLE_VALUE;
}

bool ReadWaiting(HANDLE control) {
  ZsimState state{};
  DWORD done = 0;
  return DeviceIoControl(control, ZSIM_GET_STATE, nullptr, 0, &state, sizeof state, &done, nullptr) &&
         state.pending_reads > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t adapter = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 0;
  const char* driver = "";
  for (DWORD poll = 0; poll < kPolls; ++poll, Sleep(kPollMs)) {
    HANDLE control = OpenControl(&driver);
    if (control == INVALID_HANDLE_VALUE) continue;
    if (!ReadWaiting(control)) {
      CloseHandle(control);
      continue;
    }
    static ZsimFrame frame{};
    const uint8_t bytes[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x5a, 0x52, 0x4e, 0x99,
                             0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
    frame.adapter = adapter;
    frame.length = sizeof bytes;
    memcpy(frame.data, bytes, sizeof bytes);
    DWORD done = 0;
    const BOOL delivered = DeviceIoControl(control, ZSIM_DELIVER, &frame, sizeof frame, nullptr, 0, &done, nullptr);
    CloseHandle(control);
    if (!delivered) {
      printf("zarnsim_frame: %s refused the frame for adapter %u (error %lu)\n", driver, adapter, GetLastError());
      return 1;
    }
    printf("zarnsim_frame: delivered a frame of %u bytes to adapter %u of %s\n",
           static_cast<unsigned>(sizeof bytes), adapter, driver);
    return 0;
  }
  printf("zarnsim_frame: no read waited on the stand-in driver within a minute\n");
  return 1;
}
