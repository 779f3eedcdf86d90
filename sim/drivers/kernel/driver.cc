// The package's NDIS protocol driver as a stand-in kernel driver, with the
// adapters' miniports inside it. One source, three builds:
//   ZARNPKT4.SYS, ZARNPKT5.SYS  NT: frames through ReadFile/WriteFile
//   ZARNPKT3.SYS                 the 9x driver's device: frames through its
//                                I/O controls (built with ZARN_DRIVER_9X)
// Each creates "\Device\<name>" (DOS name <name>) for the library and
// "\Device\<name>Ctl" for the tests (control.h). Adapters added through the
// control device get a statistics device "\Device\<device_name>" that answers
// IOCTL_NDIS_QUERY_GLOBAL_STATS. Requests may be left pending and completed
// later on a control, reads wait for frames delivered through it.
#include "win32.h"
#include "irp_util.h"
#include "client_memory.h"
#include "control.h"
#include "ndis.h"
#include "zarnpkt_records.h"

namespace zsim {
namespace {

#define ZSIM_WIDEN2(x) L##x
#define ZSIM_WIDEN(x) ZSIM_WIDEN2(x)
constexpr const wchar_t* kDeviceName = L"\\Device\\" ZSIM_WIDEN(ZARN_DRIVER_NAME);
constexpr const wchar_t* kDosName = L"\\DosDevices\\" ZSIM_WIDEN(ZARN_DRIVER_NAME);
constexpr const wchar_t* kControlName = L"\\Device\\" ZSIM_WIDEN(ZARN_DRIVER_NAME) L"Ctl";
constexpr const wchar_t* kControlDosName = L"\\DosDevices\\" ZSIM_WIDEN(ZARN_DRIVER_NAME) L"Ctl";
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

State g;
KSPIN_LOCK g_lock;
PDRIVER_OBJECT g_driver;
PDEVICE_OBJECT g_protocol, g_control;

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

void keep(uint8_t* to, uint32_t* kept_length, const void* from, uint32_t length) {
  uint32_t n = length < kZsimKeptBytes ? length : kZsimKeptBytes;
  if (from != nullptr && n > 0) memcpy(to, from, n);
  *kept_length = length;
}

// "<prefix><ascii>" as a counted wide string in `storage`.
void wide_name(UNICODE_STRING* out, WCHAR (&storage)[80], const wchar_t* prefix, const char* ascii) {
  size_t n = 0;
  while (prefix[n] != 0 && n < 79) {
    storage[n] = prefix[n];
    ++n;
  }
  for (size_t i = 0; ascii[i] != 0 && n < 79; ++i) storage[n++] = static_cast<unsigned char>(ascii[i]);
  storage[n] = 0;
  out->Buffer = storage;
  out->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  out->MaximumLength = sizeof storage;
}

bool same_name(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

int32_t find_adapter(const char* name, size_t length) {
  char copy[64] = {};
  memcpy(copy, name, length < sizeof copy - 1 ? length : sizeof copy - 1);
  for (uint32_t i = 0; i < g.adapter_count; ++i) {
    if (same_name(g.adapters[i].config.name, copy, sizeof copy)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t open_of(PFILE_OBJECT file) {
  for (uint32_t i = 0; i < g.open_count; ++i) {
    if (g.files[i] == file && !g.opens[i].closed) return static_cast<int32_t>(i);
  }
  return -1;
}

// ---- reads and frames

// Writes a received frame into a packet buffer of `size` bytes (header and
// data); the length transferred.
uint32_t fill_packet(uint8_t* packet, uint32_t size, const uint8_t* frame, uint32_t length) {
  const uint32_t capacity = size - static_cast<uint32_t>(Z32I_PACKET_HEADER_SIZE);
  const uint32_t copied = length < capacity ? length : capacity;
  auto* header = reinterpret_cast<Z32I_PACKET_BUFFER*>(packet);
  header->Status = 0;
  header->DriverResult1 = length;
  header->DriverResult2 = copied;
  header->DataLength = capacity;
  memcpy(packet + Z32I_PACKET_HEADER_SIZE, frame, copied);
  return static_cast<uint32_t>(Z32I_PACKET_HEADER_SIZE) + copied;
}

// The packet buffer of a read: the system buffer of an NT read, the output of
// a 9x read control (its header first copied from the input).
uint8_t* read_buffer(PIRP irp, uint32_t* size) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_READ) {
    *size = stack->Parameters.Read.Length;
    return static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  }
  *size = stack->Parameters.DeviceIoControl.OutputBufferLength;
  if (irp->MdlAddress == nullptr) return nullptr;
  return static_cast<uint8_t*>(MmGetMdlVirtualAddress(irp->MdlAddress));
}

void cancel_read(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  bool found = false;
  {
    Lock lock;
    for (uint32_t i = 0; i < g.read_count; ++i) {
      if (g.reads[i].irp != irp) continue;
      g.reads[i] = g.reads[--g.read_count];
      found = true;
      break;
    }
  }
  if (found) complete(irp, STATUS_CANCELLED);
}

bool take_pending_read(PIRP irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }

NTSTATUS read(PIRP irp, uint32_t open) {
  uint32_t size = 0;
  uint8_t* packet = read_buffer(irp, &size);
  if (packet == nullptr || size < Z32I_PACKET_HEADER_SIZE) return complete(irp, STATUS_INVALID_PARAMETER);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  bool control = stack->MajorFunction == IRP_MJ_DEVICE_CONTROL;
  if (control) {
    // The 9x read carries its header in: keep what the driver does not write.
    const uint32_t in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
    const void* in = irp->AssociatedIrp.SystemBuffer;
    if (in != nullptr && in_size >= Z32I_PACKET_HEADER_SIZE) memcpy(packet, in, Z32I_PACKET_HEADER_SIZE);
  }
  uint8_t* frame = nullptr;
  uint32_t length = 0;
  {
    Lock lock;
    ZsimOpen& record = g.opens[open];
    ++record.read_count;
    const auto* header_in = static_cast<const Z32I_PACKET_BUFFER*>(irp->AssociatedIrp.SystemBuffer);
    if (control && header_in != nullptr &&
        stack->Parameters.DeviceIoControl.InputBufferLength >= Z32I_PACKET_HEADER_SIZE) {
      record.read_status_in = header_in->Status;
      record.read_results_in[0] = header_in->DriverResult1;
      record.read_results_in[1] = header_in->DriverResult2;
    }
    if (control && stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_Z32I_READ_PACKET_EX) {
      ++record.read_ex_count;
      const auto* header = static_cast<const Z32I_PACKET_BUFFER*>(irp->AssociatedIrp.SystemBuffer);
      if (header != nullptr) record.read_ex_routine = reinterpret_cast<uintptr_t>(header->CompletionRoutine);
    }
    if (!record.opened || record.adapter < 0) return complete(irp, STATUS_INVALID_DEVICE_STATE);
    if (g.knobs.read_error != 0) return complete(irp, static_cast<NTSTATUS>(g.knobs.read_error));
    Adapter& adapter = g.adapters[record.adapter];
    if (adapter.frame_count > 0) {
      frame = adapter.frames[0];
      length = adapter.frame_lengths[0];
      for (uint32_t i = 1; i < adapter.frame_count; ++i) {
        adapter.frames[i - 1] = adapter.frames[i];
        adapter.frame_lengths[i - 1] = adapter.frame_lengths[i];
      }
      --adapter.frame_count;
    } else {
      if (g.read_count == kMaxPending) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
      IoMarkIrpPending(irp);
      g.reads[g.read_count++] = {irp, open, nullptr};
      IoSetCancelRoutine(irp, cancel_read);
      return STATUS_PENDING;
    }
  }
  uint32_t transferred = fill_packet(packet, size, frame, length);
  ExFreePoolWithTag(frame, kTag);
  return complete(irp, STATUS_SUCCESS, transferred);
}

// ---- requests

// Answers a request record in place: the miniport's OID table for NDIS
// requests, the driver's own answers for private ones. Lock held.
void answer(Z32I_REQUEST_RECORD* record, HANDLE pid, uint32_t open, bool private_request) {
  record->BytesWritten = 0;
  record->BytesNeeded = 0;
  const bool query = record->RequestType == NdisRequestQueryInformation;
  const bool set = record->RequestType == NdisRequestSetInformation;
  const uint32_t length = record->InformationBufferLength;
  void* buffer = record->InformationBuffer;
  auto reply = [&](const void* data, uint32_t size) {
    if (length < size) {
      record->BytesNeeded = size;
      record->Status = NDIS_STATUS_BUFFER_TOO_SHORT;
    } else if (!write_client(pid, buffer, data, size)) {
      record->Status = NDIS_STATUS_FAILURE;
    } else {
      record->BytesWritten = size;
      record->Status = NDIS_STATUS_SUCCESS;
    }
  };
  uint8_t data[kZsimKeptBytes] = {};
  const uint32_t kept = length < sizeof data ? length : sizeof data;
  if (set && !read_client(pid, buffer, data, kept)) {
    record->Status = NDIS_STATUS_FAILURE;
    return;
  }
  if (!private_request) {
    Adapter& adapter = g.adapters[g.opens[open].adapter];
    OidAnswer* entry = nullptr;
    for (uint32_t i = 0; i < adapter.oid_count; ++i) {
      if (adapter.oids[i].oid == record->Oid) entry = &adapter.oids[i];
    }
    if (entry != nullptr && entry->failure != 0) {
      record->Status = entry->failure;
    } else if (set) {
      if (entry == nullptr && adapter.oid_count < kMaxOids) entry = &adapter.oids[adapter.oid_count++];
      if (entry != nullptr) {
        entry->oid = record->Oid;
        entry->length = kept < kZsimOidBytes ? kept : kZsimOidBytes;
        memcpy(entry->data, data, entry->length);
      }
      record->BytesWritten = length;
      record->Status = NDIS_STATUS_SUCCESS;
    } else if (query && entry != nullptr) {
      reply(entry->data, entry->length);
    } else {
      record->Status = NDIS_STATUS_NOT_SUPPORTED;
    }
    return;
  }
  if (g.knobs.private_failure != 0) {
    record->Status = g.knobs.private_failure;
    return;
  }
  record->Status = NDIS_STATUS_NOT_SUPPORTED;
  switch (record->Oid) {
    case OID_Z32I_UNLOAD_QUERY:
      if (query) reply(&g.knobs.unload_word, sizeof g.knobs.unload_word);
      break;
    case OID_Z32I_DISABLE_LOOPBACK:
      if (!set) break;
      keep(g.seen.loopback, &g.seen.loopback_length, data, length);
      record->BytesWritten = length;
      record->Status = length >= 8 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_LENGTH;
      break;
    case OID_Z32I_TIMESTAMP_RESOLUTION:
      if (!set || length < 1) break;
      g.seen.timestamp_resolution = data[0];
      record->BytesWritten = 1;
      record->Status = NDIS_STATUS_SUCCESS;
      break;
    case OID_Z32I_PCI_IDS_BY_SLOT: {
      // In: bus and slot; out: the vendor and device there.
      uint16_t where[2];
      if (!query || length < sizeof where || !read_client(pid, buffer, where, sizeof where)) break;
      for (uint32_t i = 0; i < g.slot_count; ++i) {
        const ZsimSlot& slot = g.slots[i];
        if (slot.bus != where[0] || slot.slot != where[1]) continue;
        const uint16_t ids[2] = {slot.vendor, slot.device};
        reply(ids, sizeof ids);
        break;
      }
      break;
    }
    case OID_Z32I_TIMESTAMP_INFO:
      if (!query) break;
      if (g.knobs.timestamp_rejection != 0) {
        record->Status = g.knobs.timestamp_rejection;
        break;
      }
      reply(g.knobs.timestamp, sizeof g.knobs.timestamp);
      break;
    default:
      break;
  }
}

void cancel_request(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  bool found = false;
  {
    Lock lock;
    for (uint32_t i = 0; i < g.request_count; ++i) {
      if (g.requests[i].irp != irp) continue;
      for (uint32_t j = i + 1; j < g.request_count; ++j) g.requests[j - 1] = g.requests[j];
      --g.request_count;
      found = true;
      break;
    }
  }
  if (found) complete(irp, STATUS_CANCELLED);
}

NTSTATUS request(PIRP irp, uint32_t open, bool private_request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* record = static_cast<Z32I_REQUEST_RECORD*>(irp->AssociatedIrp.SystemBuffer);
  if (record == nullptr || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof *record ||
      stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof *record) {
    return complete(irp, STATUS_INVALID_PARAMETER);
  }
  HANDLE pid = PsGetCurrentProcessId();
  Lock lock;
  ZsimOpen& seen = g.opens[open];
  if (!private_request && (!seen.opened || seen.adapter < 0)) return complete(irp, STATUS_INVALID_DEVICE_STATE);
  if (seen.request_count < kZsimKeptRequests) {
    ZsimRequestSeen& entry = seen.requests[seen.request_count];
    entry.private_request = private_request ? 1 : 0;
    entry.status_in = record->Status;
    entry.type = record->RequestType;
    entry.oid = record->Oid;
    entry.length = record->InformationBufferLength;
    if (record->RequestType == NdisRequestSetInformation) {
      entry.data_length = record->InformationBufferLength < kZsimKeptBytes ? record->InformationBufferLength
                                                                            : kZsimKeptBytes;
      if (!read_client(pid, record->InformationBuffer, entry.data, entry.data_length)) entry.data_length = 0;
    }
  }
  ++seen.request_count;
  if (g.knobs.pend_requests != 0 && g.request_count < kMaxPending) {
    IoMarkIrpPending(irp);
    g.requests[g.request_count++] = {irp, open, pid};
    IoSetCancelRoutine(irp, cancel_request);
    return STATUS_PENDING;
  }
  answer(record, pid, open, private_request);
  irp->IoStatus.Information = sizeof *record;
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// ---- the protocol device

NTSTATUS bind(PIRP irp, uint32_t open, bool open_adapter) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const char* name = static_cast<const char*>(irp->AssociatedIrp.SystemBuffer);
  const uint32_t length = stack->Parameters.DeviceIoControl.InputBufferLength;
  Lock lock;
  ZsimOpen& record = g.opens[open];
  if (open_adapter) {
    keep(record.open_input, &record.open_length, name, length);
  } else {
    keep(record.bind_input, &record.bind_length, name, length);
  }
  int32_t adapter = name != nullptr ? find_adapter(name, length) : -1;
  if (adapter < 0 || (open_adapter && adapter != record.adapter)) {
    return complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
  }
  if (open_adapter) {
    record.opened = 1;
  } else {
    record.adapter = adapter;
  }
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS send(PIRP irp, uint32_t open, const void* frame, uint32_t length) {
  Lock lock;
  ZsimOpen& record = g.opens[open];
  if (!record.opened) return complete(irp, STATUS_INVALID_DEVICE_STATE);
  if (g.knobs.send_error != 0) return complete(irp, static_cast<NTSTATUS>(g.knobs.send_error));
  ++record.sent_count;
  keep(record.sent, &record.sent_length, frame, length);
  return complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS protocol_control(PIRP irp, uint32_t open) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
  {
    Lock lock;
    ZsimOpen& record = g.opens[open];
    if (record.code_count < kZsimKeptCodes) record.codes[record.code_count] = code;
    ++record.code_count;
  }
  switch (code) {
    case IOCTL_Z32I_BIND_ADAPTER:
      return bind(irp, open, false);
    case IOCTL_Z32I_OPEN_ADAPTER:
      return bind(irp, open, true);
    case IOCTL_Z32I_NDIS_REQUEST:
      return request(irp, open, false);
    case IOCTL_Z32I_PRIVATE_REQUEST:
      return request(irp, open, true);
    case IOCTL_Z32I_READ_PACKET:
    case IOCTL_Z32I_READ_PACKET_EX:
      if (!k9x) break;
      return read(irp, open);
    case IOCTL_Z32I_SEND_PACKET:
    case IOCTL_Z32I_SEND_PACKET_EX:
      if (!k9x) break;
      return send(irp, open, irp->AssociatedIrp.SystemBuffer, in_size);
    case IOCTL_Z32I_CANCEL_READ: {
      // The buffer named is the caller's; here every read waiting on this
      // open ends, which is what a caller with one read outstanding sees.
      Completions done;
      {
        Lock lock;
        ++g.opens[open].cancel_count;
        g.opens[open].cancel_length = in_size;
        for (uint32_t i = 0; i < g.read_count;) {
          if (g.reads[i].open == open && take_pending_read(g.reads[i].irp)) {
            done.add(g.reads[i].irp, STATUS_CANCELLED);
            g.reads[i] = g.reads[--g.read_count];
          } else {
            ++i;
          }
        }
      }
      done.finish();
      return complete(irp, STATUS_SUCCESS, in_size);
    }
    case IOCTL_Z32I_SET_BPF_PROGRAM: {
      Lock lock;
      keep(g.opens[open].bpf, &g.opens[open].bpf_length, irp->AssociatedIrp.SystemBuffer, in_size);
      return complete(irp, STATUS_SUCCESS);
    }
    default:
      break;
  }
  return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

// ---- the statistics devices

NTSTATUS statistics_control(PIRP irp, uint32_t adapter_index) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_NDIS_QUERY_GLOBAL_STATS ||
      stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(uint32_t)) {
    return complete(irp, STATUS_INVALID_PARAMETER);
  }
  uint32_t oid;
  memcpy(&oid, irp->AssociatedIrp.SystemBuffer, sizeof oid);
  const ULONG out_size = stack->Parameters.DeviceIoControl.OutputBufferLength;
  Lock lock;
  ++g.seen.stats_queries;
  g.seen.last_stats_oid = oid;
  Adapter& adapter = g.adapters[adapter_index];
  for (uint32_t i = 0; i < adapter.oid_count; ++i) {
    const OidAnswer& entry = adapter.oids[i];
    if (entry.oid != oid) continue;
    if (entry.failure != 0) return complete(irp, STATUS_UNSUCCESSFUL);
    if (out_size < entry.length) return complete(irp, STATUS_BUFFER_TOO_SMALL);
    if (entry.length > 0) {  // the control is METHOD_OUT_DIRECT: the answer goes through the MDL
      if (irp->MdlAddress == nullptr) return complete(irp, STATUS_INVALID_PARAMETER);
      memcpy(MmGetMdlVirtualAddress(irp->MdlAddress), entry.data, entry.length);
    }
    return complete(irp, STATUS_SUCCESS, entry.length);
  }
  return complete(irp, STATUS_NOT_SUPPORTED);
}

// ---- the control device

void delete_adapters() {
  for (uint32_t i = 0; i < g.adapter_count; ++i) {
    Adapter& adapter = g.adapters[i];
    for (uint32_t f = 0; f < adapter.frame_count; ++f) ExFreePoolWithTag(adapter.frames[f], kTag);
    if (adapter.statistics == nullptr) continue;
    if (adapter.dos_link) {
      WCHAR link[80];
      UNICODE_STRING link_name;
      wide_name(&link_name, link, L"\\DosDevices\\", adapter.config.device_name);
      IoDeleteSymbolicLink(&link_name);
    }
    IoDeleteDevice(adapter.statistics);
  }
  g.adapter_count = 0;
}

// Every waiting read and request ends; the stand-in forgets what it saw.
void reset(Completions* done) {
  for (uint32_t i = 0; i < g.read_count; ++i) {
    if (take_pending_read(g.reads[i].irp)) done->add(g.reads[i].irp, STATUS_CANCELLED);
  }
  for (uint32_t i = 0; i < g.request_count; ++i) {
    if (IoSetCancelRoutine(g.requests[i].irp, nullptr) != nullptr) done->add(g.requests[i].irp, STATUS_CANCELLED);
  }
  delete_adapters();
  // Opens made before are forgotten: their closing is no longer counted.
  memset(&g, 0, sizeof g);
  g.knobs.unload_word = 0x2;
  g.seen.loopback_length = 0xFFFFFFFFu;
  g.seen.timestamp_resolution = 0xFFFFFFFFu;
}

NTSTATUS add_adapter(const ZsimAdapter& config, uint32_t* index) {
  if (g.adapter_count == kZsimMaxAdapters) return STATUS_INSUFFICIENT_RESOURCES;
  Adapter& adapter = g.adapters[g.adapter_count];
  memset(&adapter, 0, sizeof adapter);
  adapter.config = config;
  adapter.config.name[sizeof adapter.config.name - 1] = 0;
  adapter.config.device_name[sizeof adapter.config.device_name - 1] = 0;
  if (adapter.config.device_name[0] != 0 && !k9x) {
    WCHAR device[80];
    UNICODE_STRING device_name;
    wide_name(&device_name, device, L"\\Device\\", adapter.config.device_name);
    PDEVICE_OBJECT object = nullptr;
    NTSTATUS status = IoCreateDevice(g_driver, sizeof(Extension), &device_name, FILE_DEVICE_PHYSICAL_NETCARD, 0,
                                     FALSE, &object);
    if (!NT_SUCCESS(status)) return status;  // another build of the driver may be running with it
    auto* extension = static_cast<Extension*>(object->DeviceExtension);
    extension->role = Role::kStatistics;
    extension->adapter = g.adapter_count;
    object->Flags |= DO_BUFFERED_IO;
    object->Flags &= ~DO_DEVICE_INITIALIZING;
    adapter.statistics = object;
    if (config.dos_link != 0) {
      WCHAR link[80];
      UNICODE_STRING link_name;
      wide_name(&link_name, link, L"\\DosDevices\\", adapter.config.device_name);
      adapter.dos_link = NT_SUCCESS(IoCreateSymbolicLink(&link_name, &device_name));
    }
  }
  *index = g.adapter_count++;
  return STATUS_SUCCESS;
}

// The adapters every start and every reset begins with (control.h).
void add_default_adapters() {
  static const ZsimAdapter kDefaults[] = {
      {"\\Device\\E100B1", "E100B1", 1},
      {"\\Device\\" ZSIM_DEFAULT_GUID, ZSIM_DEFAULT_GUID, 0},
      {"0000", "", 0},
  };
  for (const ZsimAdapter& config : kDefaults) {
    uint32_t index = 0;
    if (!NT_SUCCESS(add_adapter(config, &index))) {
      ZsimAdapter bare = config;
      bare.device_name[0] = 0;
      if (!NT_SUCCESS(add_adapter(bare, &index))) continue;
    }
    Adapter& adapter = g.adapters[index];
    adapter.oids[0].oid = OID_GEN_VENDOR_ID;
    adapter.oids[0].length = 4;
    memcpy(adapter.oids[0].data, "\x34\x12\x00\x00", 4);
    adapter.oids[1].oid = OID_802_3_CURRENT_ADDRESS;
    adapter.oids[1].length = 6;
    memcpy(adapter.oids[1].data, "\x02\x00\x5a\x52\x4e\x00", 6);
    adapter.oids[1].data[5] = static_cast<uint8_t>(index + 1);
    adapter.oid_count = 2;
  }
}

NTSTATUS control(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out_size = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  Completions done;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  {
    Lock lock;
    switch (code) {
      case ZSIM_RESET:
        reset(&done);
        add_default_adapters();
        break;
      case ZSIM_ADD_ADAPTER: {
        uint32_t index = 0;
        if (in_size < sizeof(ZsimAdapter) || out_size < sizeof index) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        ZsimAdapter config;
        memcpy(&config, buffer, sizeof config);
        status = add_adapter(config, &index);
        memcpy(buffer, &index, sizeof index);
        information = sizeof index;
        break;
      }
      case ZSIM_SET_OID:
      case ZSIM_FAIL_OID: {
        ZsimOid request;
        if (in_size < sizeof request) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        memcpy(&request, buffer, sizeof request);
        if (request.adapter >= g.adapter_count) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        Adapter& adapter = g.adapters[request.adapter];
        OidAnswer* entry = nullptr;
        for (uint32_t i = 0; i < adapter.oid_count; ++i) {
          if (adapter.oids[i].oid == request.oid) entry = &adapter.oids[i];
        }
        if (entry == nullptr) {
          if (adapter.oid_count == kMaxOids) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
          }
          entry = &adapter.oids[adapter.oid_count++];
          memset(entry, 0, sizeof *entry);
          entry->oid = request.oid;
        }
        if (code == ZSIM_FAIL_OID) {
          entry->failure = request.length;
        } else {
          entry->length = request.length < kZsimOidBytes ? request.length : kZsimOidBytes;
          memcpy(entry->data, request.data, entry->length);
        }
        break;
      }
      case ZSIM_DELIVER: {
        if (in_size < 2 * sizeof(uint32_t)) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        auto* frame = static_cast<ZsimFrame*>(buffer);
        const uint32_t length = frame->length < kZsimFrameBytes ? frame->length : kZsimFrameBytes;
        if (frame->adapter >= g.adapter_count || in_size < 2 * sizeof(uint32_t) + length) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        // The oldest read waiting on a binding to this adapter takes it.
        bool taken = false;
        for (uint32_t i = 0; i < g.read_count && !taken; ++i) {
          Pending read = g.reads[i];
          if (g.opens[read.open].adapter != static_cast<int32_t>(frame->adapter)) continue;
          if (!take_pending_read(read.irp)) continue;
          for (uint32_t j = i + 1; j < g.read_count; ++j) g.reads[j - 1] = g.reads[j];
          --g.read_count;
          uint32_t size = 0;
          uint8_t* packet = read_buffer(read.irp, &size);
          read.irp->IoStatus.Information = packet != nullptr ? fill_packet(packet, size, frame->data, length) : 0;
          done.add(read.irp, STATUS_SUCCESS);
          taken = true;
        }
        Adapter& adapter = g.adapters[frame->adapter];
        if (!taken) {
          if (adapter.frame_count == kMaxFrames) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
          }
          auto* copy = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, length + 1, kTag));
          if (copy == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
            break;
          }
          memcpy(copy, frame->data, length);
          adapter.frames[adapter.frame_count] = copy;
          adapter.frame_lengths[adapter.frame_count++] = length;
        }
        break;
      }
      case ZSIM_SET_SLOT: {
        ZsimSlot slot;
        if (in_size < sizeof slot) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        memcpy(&slot, buffer, sizeof slot);
        uint32_t i = 0;
        while (i < g.slot_count && (g.slots[i].bus != slot.bus || g.slots[i].slot != slot.slot)) ++i;
        if (i == kZsimMaxSlots) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        g.slots[i] = slot;
        if (i == g.slot_count) ++g.slot_count;
        break;
      }
      case ZSIM_SET_KNOBS:
        if (in_size < sizeof(ZsimKnobs)) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        memcpy(&g.knobs, buffer, sizeof g.knobs);
        break;
      case ZSIM_COMPLETE_REQUESTS: {
        uint32_t count = g.request_count;
        for (uint32_t i = 0; i < g.request_count; ++i) {
          Pending& pending = g.requests[i];
          if (IoSetCancelRoutine(pending.irp, nullptr) == nullptr) continue;
          PIO_STACK_LOCATION request_stack = IoGetCurrentIrpStackLocation(pending.irp);
          auto* record = static_cast<Z32I_REQUEST_RECORD*>(pending.irp->AssociatedIrp.SystemBuffer);
          answer(record, pending.pid, pending.open,
                 request_stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_Z32I_PRIVATE_REQUEST);
          pending.irp->IoStatus.Information = sizeof *record;
          done.add(pending.irp, STATUS_SUCCESS);
        }
        g.request_count = 0;
        if (out_size >= sizeof count) {
          memcpy(buffer, &count, sizeof count);
          information = sizeof count;
        }
        break;
      }
      case ZSIM_GET_STATE:
        if (out_size < sizeof(ZsimState)) {
          status = STATUS_BUFFER_TOO_SMALL;
          break;
        }
        g.seen.opens = g.open_count;
        g.seen.live_handles = g.live_handles;
        g.seen.pending_reads = g.read_count;
        g.seen.pending_requests = g.request_count;
        memcpy(buffer, &g.seen, sizeof g.seen);
        information = sizeof g.seen;
        break;
      case ZSIM_GET_OPEN: {
        uint32_t index = 0;
        if (in_size < sizeof index || out_size < sizeof(ZsimOpen)) {
          status = STATUS_INVALID_PARAMETER;
          break;
        }
        memcpy(&index, buffer, sizeof index);
        if (index >= g.open_count) {
          status = STATUS_NO_MORE_ENTRIES;
          break;
        }
        memcpy(buffer, &g.opens[index], sizeof(ZsimOpen));
        information = sizeof(ZsimOpen);
        break;
      }
      default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
  }
  done.finish();
  return complete(irp, status, information);
}

// ---- dispatch

Role role_of(PDEVICE_OBJECT device) { return static_cast<Extension*>(device->DeviceExtension)->role; }

NTSTATUS dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  if (role_of(device) != Role::kProtocol) return complete(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Lock lock;
  if (g.open_count == kZsimMaxOpens) return complete(irp, STATUS_TOO_MANY_OPENED_FILES);
  ZsimOpen& record = g.opens[g.open_count];
  memset(&record, 0, sizeof record);
  record.in_use = 1;
  record.adapter = -1;
  record.share = stack->Parameters.Create.ShareAccess;
  if (stack->Parameters.Create.SecurityContext != nullptr) {
    record.access = stack->Parameters.Create.SecurityContext->DesiredAccess;
  }
  g.files[g.open_count++] = stack->FileObject;
  ++g.live_handles;
  return complete(irp, STATUS_SUCCESS);
}

// The handle is going away: what still waits on it ends.
NTSTATUS dispatch_cleanup(PDEVICE_OBJECT device, PIRP irp) {
  if (role_of(device) != Role::kProtocol) return complete(irp, STATUS_SUCCESS);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  Completions done;
  {
    Lock lock;
    int32_t open = open_of(file);
    for (uint32_t i = 0; open >= 0 && i < g.read_count;) {
      if (g.reads[i].open == static_cast<uint32_t>(open) && take_pending_read(g.reads[i].irp)) {
        done.add(g.reads[i].irp, STATUS_CANCELLED);
        g.reads[i] = g.reads[--g.read_count];
      } else {
        ++i;
      }
    }
    for (uint32_t i = 0; open >= 0 && i < g.request_count;) {
      if (g.requests[i].open == static_cast<uint32_t>(open) && IoSetCancelRoutine(g.requests[i].irp, nullptr)) {
        done.add(g.requests[i].irp, STATUS_CANCELLED);
        for (uint32_t j = i + 1; j < g.request_count; ++j) g.requests[j - 1] = g.requests[j];
        --g.request_count;
      } else {
        ++i;
      }
    }
  }
  done.finish();
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatch_close(PDEVICE_OBJECT device, PIRP irp) {
  if (role_of(device) == Role::kProtocol) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    Lock lock;
    for (uint32_t i = 0; i < g.open_count; ++i) {
      if (g.files[i] != file) continue;
      g.files[i] = nullptr;
      g.opens[i].closed = 1;
      if (g.live_handles > 0) --g.live_handles;
      break;
    }
  }
  return complete(irp, STATUS_SUCCESS);
}

// The open a request arrived on, or -1.
int32_t current_open(PIRP irp) {
  Lock lock;
  return open_of(IoGetCurrentIrpStackLocation(irp)->FileObject);
}

NTSTATUS dispatch_read(PDEVICE_OBJECT device, PIRP irp) {
  int32_t open = role_of(device) == Role::kProtocol && !k9x ? current_open(irp) : -1;
  if (open < 0) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  return read(irp, static_cast<uint32_t>(open));
}

NTSTATUS dispatch_write(PDEVICE_OBJECT device, PIRP irp) {
  int32_t open = role_of(device) == Role::kProtocol && !k9x ? current_open(irp) : -1;
  if (open < 0) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  return send(irp, static_cast<uint32_t>(open), irp->AssociatedIrp.SystemBuffer, stack->Parameters.Write.Length);
}

NTSTATUS dispatch_control(PDEVICE_OBJECT device, PIRP irp) {
  auto* extension = static_cast<Extension*>(device->DeviceExtension);
  switch (extension->role) {
    case Role::kControl:
      return control(irp);
    case Role::kStatistics:
      return statistics_control(irp, extension->adapter);
    case Role::kProtocol:
      break;
  }
  int32_t open = current_open(irp);
  if (open < 0) return complete(irp, STATUS_INVALID_HANDLE);
  return protocol_control(irp, static_cast<uint32_t>(open));
}

void unload(PDRIVER_OBJECT) {
  Completions done;
  {
    Lock lock;
    reset(&done);
  }
  done.finish();
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kDosName);
  IoDeleteSymbolicLink(&link);
  RtlInitUnicodeString(&link, kControlDosName);
  IoDeleteSymbolicLink(&link);
  if (g_control != nullptr) IoDeleteDevice(g_control);
  if (g_protocol != nullptr) IoDeleteDevice(g_protocol);
}

NTSTATUS create_device(const wchar_t* name, const wchar_t* dos_name, Role role, PDEVICE_OBJECT* out) {
  return ::create_device(g_driver, name, dos_name, sizeof(Extension), out, [role](PDEVICE_OBJECT device) {
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    extension->role = role;
    extension->adapter = 0;
  });
}

}  // namespace
}  // namespace zsim

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  using namespace zsim;
  g_driver = driver;
  KeInitializeSpinLock(&g_lock);
  memset(&g, 0, sizeof g);
  g.knobs.unload_word = 0x2;
  g.seen.loopback_length = 0xFFFFFFFFu;
  g.seen.timestamp_resolution = 0xFFFFFFFFu;
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
  driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch_cleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
  driver->MajorFunction[IRP_MJ_READ] = dispatch_read;
  driver->MajorFunction[IRP_MJ_WRITE] = dispatch_write;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
  driver->DriverUnload = unload;
  NTSTATUS status = create_device(kDeviceName, kDosName, Role::kProtocol, &g_protocol);
  if (NT_SUCCESS(status)) status = create_device(kControlName, kControlDosName, Role::kControl, &g_control);
  if (!NT_SUCCESS(status)) {
    unload(driver);
    return status;
  }
  KIRQL irql;
  KeAcquireSpinLock(&g_lock, &irql);
  add_default_adapters();
  KeReleaseSpinLock(&g_lock, irql);
  return STATUS_SUCCESS;
}
