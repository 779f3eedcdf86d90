// What every stand-in driver does with its spin lock and its requests.
#pragma once

#include "win32.h"

// The driver's one spin lock, held for a scope.
class SpinLockHeld {
 public:
  explicit SpinLockHeld(KSPIN_LOCK* lock) : lock_(lock) { KeAcquireSpinLock(lock_, &irql_); }
  ~SpinLockHeld() { KeReleaseSpinLock(lock_, irql_); }
  SpinLockHeld(const SpinLockHeld&) = delete;
  SpinLockHeld& operator=(const SpinLockHeld&) = delete;

 private:
  KSPIN_LOCK* lock_;
  KIRQL irql_;
};

// A device of the driver with buffered I/O, its extension (of
// `extension_size` bytes, zeroed) filled by `prepare`, and then its DOS name
// linked, so that nobody can open it before it is ready.
template <typename Prepare>
NTSTATUS create_device(PDRIVER_OBJECT driver, const wchar_t* name, const wchar_t* dos_name, ULONG extension_size,
                       PDEVICE_OBJECT* out, Prepare prepare) {
  UNICODE_STRING device_name, link;
  RtlInitUnicodeString(&device_name, name);
  RtlInitUnicodeString(&link, dos_name);
  NTSTATUS status = IoCreateDevice(driver, extension_size, &device_name, FILE_DEVICE_UNKNOWN, 0, FALSE, out);
  if (!NT_SUCCESS(status)) return status;
  prepare(*out);
  (*out)->Flags |= DO_BUFFERED_IO;
  (*out)->Flags &= ~DO_DEVICE_INITIALIZING;
  return IoCreateSymbolicLink(&link, &device_name);
}

// Ends a request with its status and the bytes it moved.
inline NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
