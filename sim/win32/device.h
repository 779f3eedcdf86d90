// How simulated drivers plug into the simulated machine.
//
// A driver serves named devices. CreateFileA("\\.\NAME") finds the device
// registered under NAME (or the device a DOS device name "NAME" points to
// through its target "\Device\NAME"), asks it to open, and the handle it
// returns carries every later DeviceIoControl, ReadFile(Ex) and WriteFile(Ex)
// on that handle. A request completes at once or pends: the machine then
// reports ERROR_IO_PENDING to the caller, and the driver completes it later
// (from any thread) with complete_io(), which fills the caller's OVERLAPPED
// (Internal = status, InternalHigh = bytes), signals its event and, for the
// Ex forms, queues the completion routine for the caller's next alertable wait.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "win32.h"

namespace simwin {

struct IoRequest {
  enum Kind { kIoctl, kRead, kWrite } kind = kIoctl;
  DWORD code = 0;  // kIoctl: the control code
  const void* in = nullptr;
  DWORD in_size = 0;
  void* out = nullptr;  // kRead: the buffer
  DWORD out_size = 0;
  LPOVERLAPPED overlapped = nullptr;  // null: a synchronous call
};

// A request the driver has kept to complete later.
struct PendingIo;
using PendingIoRef = std::shared_ptr<PendingIo>;
void complete_io(const PendingIoRef& io, DWORD error, DWORD transferred);
const IoRequest& pending_request(const PendingIoRef& io);

// One open of a device.
class DeviceHandle {
 public:
  virtual ~DeviceHandle() = default;
  // Complete now: return ERROR_SUCCESS or an error and set *transferred. Or
  // keep `pending` (given only when the request has an OVERLAPPED) and return
  // ERROR_IO_PENDING.
  virtual DWORD io(const IoRequest& request, DWORD* transferred, const PendingIoRef& pending) = 0;
  // The handle is closed (CloseHandle).
  virtual void close() {}
};

class Device {
 public:
  virtual ~Device() = default;
  // A new open, or null with *error set (e.g. ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION).
  virtual std::unique_ptr<DeviceHandle> open(DWORD access, DWORD share, DWORD flags, DWORD* error) = 0;
};

// Devices of this process, by the name CreateFileA uses after "\\.\" (case
// insensitive). `present` (if given) is asked at every open.
void register_device(const std::string& name, std::shared_ptr<Device> device,
                     std::function<bool()> present = nullptr);
void unregister_device(const std::string& name);

// A kernel driver that a service of the machine's service control manager
// starts: while the service named `service` is running (in the machine's
// shared state, so as seen by every process), the device `device_name` is present.
void register_kernel_driver(const std::string& service, const std::string& device_name,
                            std::shared_ptr<Device> device);

// A 9x dynamically loaded driver: opening "\\.\" + the short path of an
// existing file whose name is `file_name` (e.g. "ZARNPKT3.VXD") with
// CREATE_NEW and FILE_FLAG_DELETE_ON_CLOSE loads it: `device` serves that
// handle, and the driver counts as loaded until its last handle closes.
void register_dynamic_driver(const std::string& file_name, std::shared_ptr<Device> device);
bool dynamic_driver_loaded(const std::string& file_name);

}  // namespace simwin
