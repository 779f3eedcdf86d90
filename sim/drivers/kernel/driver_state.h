// What the stand-in protocol driver's two parts share: its state, under its
// one spin lock, and the calls between them. driver.cc has the protocol and
// statistics devices and defines the state; control_device.cc has the tests'
// control device.
#pragma once

#include "win32.h"
#include "irp_util.h"
#include "control.h"
#include "zarnpkt_records.h"

namespace zsim {
namespace driver {

#if defined(ZARN_DRIVER_9X)
constexpr bool k9x = true;
#else
constexpr bool k9x = false;
#endif

constexpr uint32_t kMaxFrames = 8;
constexpr uint32_t kMaxOids = 32;  // every OID naisvc asks, beside the defaults
constexpr uint32_t kMaxPending = 16;
constexpr ULONG kTag = 'misZ';

enum class Role : uint32_t { kProtocol, kControl, kStatistics };
struct Extension {
  Role role;
  uint32_t adapter;  // kStatistics
};

struct OidAnswer {
  uint32_t oid, length, failure;
  uint8_t data[kZsimOidBytes];
};

struct Adapter {
  ZsimAdapter config;
  OidAnswer oids[kMaxOids];
  uint32_t oid_count;
  uint8_t* frames[kMaxFrames];  // waiting to be read, oldest first; pool memory
  uint32_t frame_lengths[kMaxFrames];
  uint32_t frame_count;
  PDEVICE_OBJECT statistics;
  bool dos_link;
};

struct Pending {
  PIRP irp;
  uint32_t open;
  HANDLE pid;
};

struct State {
  Adapter adapters[kZsimMaxAdapters];
  uint32_t adapter_count;
  ZsimOpen opens[kZsimMaxOpens];
  PFILE_OBJECT files[kZsimMaxOpens];
  uint32_t open_count;
  uint32_t live_handles;
  ZsimKnobs knobs;
  Pending reads[kMaxPending];
  uint32_t read_count;
  Pending requests[kMaxPending];
  uint32_t request_count;
  ZsimSlot slots[kZsimMaxSlots];
  uint32_t slot_count;
  ZsimState seen;
};

extern State g;
extern KSPIN_LOCK g_lock;
extern PDRIVER_OBJECT g_driver;

// Irps to complete once the lock is released.
struct Completions {
  PIRP irps[2 * kMaxPending + 1];
  NTSTATUS statuses[2 * kMaxPending + 1];
  uint32_t count = 0;
  void add(PIRP irp, NTSTATUS status) {
    irps[count] = irp;
    statuses[count] = status;
    ++count;
  }
  void finish() {
    for (uint32_t i = 0; i < count; ++i) {
      irps[i]->IoStatus.Status = statuses[i];
      IoCompleteRequest(irps[i], IO_NO_INCREMENT);
    }
    count = 0;
  }
};

struct Lock : SpinLockHeld {
  Lock() : SpinLockHeld(&g_lock) {}
};

// driver.cc: reads and requests.
uint32_t fill_packet(uint8_t* packet, uint32_t size, const uint8_t* frame, uint32_t length);
uint8_t* read_buffer(PIRP irp, uint32_t* size);
bool take_pending_read(PIRP irp);  // false once its cancel routine has it
void answer(Z32I_REQUEST_RECORD* record, HANDLE pid, uint32_t open, bool private_request);

// control_device.cc. Lock held for reset and add_default_adapters.
void reset(Completions* done);
void add_default_adapters();
NTSTATUS control(PIRP irp);

}  // namespace driver
}  // namespace zsim
