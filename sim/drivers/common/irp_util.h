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

// Ends a request with its status and the bytes it moved.
inline NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
