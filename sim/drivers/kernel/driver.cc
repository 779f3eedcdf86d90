// The package's NDIS protocol driver as a stand-in kernel driver, with the
// adapters' miniports inside it. The same sources, three builds:
//   ZARNPKT4.SYS, ZARNPKT5.SYS  NT: frames through ReadFile/WriteFile
//   ZARNPKT3.SYS                 the 9x driver's device: frames through its
//                                I/O controls (built with ZARN_DRIVER_9X)
// Each creates "\Device\<name>" (DOS name <name>) for the library and
// "\Device\<name>Ctl" for the tests (control.h). Adapters added through the
// control device get a statistics device "\Device\<device_name>" that answers
// IOCTL_NDIS_QUERY_GLOBAL_STATS. Requests may be left pending and completed
// later on a control, reads wait for frames delivered through it.
// The control device is in control_device.cc, the state both share in
// driver_state.h.
#include "driver_state.h"
#include "client_memory.h"
#include "ndis.h"

namespace zsim {
namespace driver {

// All state that a reset wipes, shared with control_device.cc and guarded by g_lock. The lock, the
// driver object and the two fixed devices stand outside it because they must survive the memset in
// reset().
State g;
KSPIN_LOCK g_lock;
PDRIVER_OBJECT g_driver;

namespace {

// Two steps are needed: the outer macro expands ZARN_DRIVER_NAME before the inner one puts the L
// in front. With one step the L would be glued to the macro's name instead of to its string.
#define ZSIM_WIDEN2(x) L##x
#define ZSIM_WIDEN(x) ZSIM_WIDEN2(x)
constexpr const wchar_t* kDeviceName = L"\\Device\\" ZSIM_WIDEN(ZARN_DRIVER_NAME);
constexpr const wchar_t* kDosName = L"\\DosDevices\\" ZSIM_WIDEN(ZARN_DRIVER_NAME);
constexpr const wchar_t* kControlName = L"\\Device\\" ZSIM_WIDEN(ZARN_DRIVER_NAME) L"Ctl";
constexpr const wchar_t* kControlDosName = L"\\DosDevices\\" ZSIM_WIDEN(ZARN_DRIVER_NAME) L"Ctl";

PDEVICE_OBJECT g_protocol, g_control;

// Stores at most 80 bytes but reports the full length: 100 bytes leave 80 kept and a length of
// 100. Bytes past a shorter new value are not cleared, so a reader should look only at the smaller
// of the length and 80.
void keep(uint8_t* to, uint32_t* kept_length, const void* from, uint32_t length) {
  uint32_t n = length < kZsimKeptBytes ? length : kZsimKeptBytes;
  if (from != nullptr && n > 0) memcpy(to, from, n);
  *kept_length = length;
}

// Compares up to `n` characters, ignoring the case of ASCII letters and stopping at a common
// terminator.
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

// The name is a counted input buffer that need not end in a zero. The zeroed copy takes at most 63
// characters, so it is always terminated, and it matches the limit add_adapter puts on the stored
// names. Needs the lock.
int32_t find_adapter(const char* name, size_t length) {
  char copy[64] = {};
  memcpy(copy, name, length < sizeof copy - 1 ? length : sizeof copy - 1);
  for (uint32_t i = 0; i < g.adapter_count; ++i) {
    if (same_name(g.adapters[i].config.name, copy, sizeof copy)) return static_cast<int32_t>(i);
  }
  return -1;
}

// Closed opens are passed over, since the system may give a new file object the address of an old
// one. After a reset no earlier handle is found any more. Needs the lock.
int32_t open_of(PFILE_OBJECT file) {
  for (uint32_t i = 0; i < g.open_count; ++i) {
    if (g.files[i] == file && !g.opens[i].closed) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

// ---- reads and frames

// Writes a received frame into a packet buffer of `size` bytes (header and
// data); the length transferred.
uint32_t fill_packet(uint8_t* packet, uint32_t size, const uint8_t* frame, uint32_t length) {
  // `size` must be at least the header size, or this subtraction would wrap; read() turns smaller
  // buffers away. With 100 bytes after the header, a 60-byte frame is copied whole and the result
  // is the header size + 60, while a 150-byte frame is cut to 100.
  const uint32_t capacity = size - static_cast<uint32_t>(Z32I_PACKET_HEADER_SIZE);
  const uint32_t copied = length < capacity ? length : capacity;
  auto* header = reinterpret_cast<Z32I_PACKET_BUFFER*>(packet);
  header->Status = 0;
  // The first result is the frame's real length and the second what was copied, so a reader can
  // see from the difference that a frame was cut.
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
  // No MDL means the control came without an output buffer. read() refuses such an IRP, so none is
  // left waiting.
  if (irp->MdlAddress == nullptr) return nullptr;
  return static_cast<uint8_t*>(MmGetMdlVirtualAddress(irp->MdlAddress));
}

// Decides who completes a waiting IRP. A routine handed back by the exchange means cancellation
// has not begun and the caller now owns the IRP; null means the cancel routine has been claimed,
// and the caller must leave the IRP to it.
bool take_pending_read(PIRP irp) { return IoSetCancelRoutine(irp, nullptr) != nullptr; }

namespace {

void cancel_read(PDEVICE_OBJECT, PIRP irp) {
  // The I/O manager calls this with the system's cancel lock held and expects it to be released
  // here. That is done before the driver's own lock is taken, so the two are not held together.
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

// Serves a read from the adapter's queue if a frame is there, or else parks the IRP until
// ZSIM_DELIVER brings one. The NT read and the 9x read controls both end up here; read_buffer
// hides where their buffers lie.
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
    // Counted before the checks below, so refused reads show up in the tests' record too.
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
      // Takes the oldest frame and moves the others up. From here on this function owns the block
      // and frees it once it is copied, after the lock is released.
      frame = adapter.frames[0];
      length = adapter.frame_lengths[0];
      for (uint32_t i = 1; i < adapter.frame_count; ++i) {
        adapter.frames[i - 1] = adapter.frames[i];
        adapter.frame_lengths[i - 1] = adapter.frame_lengths[i];
      }
      --adapter.frame_count;
    } else {
      if (g.read_count == kMaxPending) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
      // An IRP marked pending must be answered with STATUS_PENDING. The mark is set before the IRP
      // enters the table, and the entry exists before the cancel routine is installed, so that
      // cancel_read can find it.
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

}  // namespace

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
  // Writes an answer to the client only if it fits whole. A 6-byte address asked for with a 4-byte
  // buffer writes nothing, sets BytesNeeded to 6 and reports the buffer as too short.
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
  // The data of a set is fetched before anything is changed, so an unreadable client buffer fails
  // the request without touching the OID table. At most 80 bytes are fetched, whatever length was
  // given.
  if (set && !read_client(pid, buffer, data, kept)) {
    record->Status = NDIS_STATUS_FAILURE;
    return;
  }
  if (!private_request) {
    // The adapter index can be used unchecked: request() refuses NDIS requests on an open without
    // a bound adapter.
    Adapter& adapter = g.adapters[g.opens[open].adapter];
    OidAnswer* entry = nullptr;
    for (uint32_t i = 0; i < adapter.oid_count; ++i) {
      if (adapter.oids[i].oid == record->Oid) entry = &adapter.oids[i];
    }
    // A failure set by ZSIM_FAIL_OID comes before everything else, for queries and sets alike.
    if (entry != nullptr && entry->failure != 0) {
      record->Status = entry->failure;
    } else if (set) {
      // A set becomes the answer to later queries of the same OID, and the statistics device reads
      // the same table. At most 64 bytes are remembered, though BytesWritten gives the full
      // length.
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
  // The starting result: a case that breaks off early, for a wrong request type or an unknown OID,
  // leaves it standing.
  record->Status = NDIS_STATUS_NOT_SUPPORTED;
  switch (record->Oid) {
    case OID_Z32I_UNLOAD_QUERY:
      if (query) reply(&g.knobs.unload_word, sizeof g.knobs.unload_word);
      break;
    case OID_Z32I_DISABLE_LOOPBACK:
      if (!set) break;
      // Recorded before the length is judged, so a test can also see input that is then refused
      // for being under 8 bytes.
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
      // The client's one buffer serves both ways, so the bus and slot are read before the ids are
      // written over them. Both are 4 bytes long; a shorter buffer or a slot not in the table
      // stays unsupported.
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

namespace {

void cancel_request(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  bool found = false;
  {
    Lock lock;
    for (uint32_t i = 0; i < g.request_count; ++i) {
      if (g.requests[i].irp != irp) continue;
      // Moving the later entries up keeps the waiting requests in the order they came, which is
      // the order ZSIM_COMPLETE_REQUESTS answers them in.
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
  // The record is answered in place, so both the input and the output must have room for all of
  // it.
  if (record == nullptr || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof *record ||
      stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof *record) {
    return complete(irp, STATUS_INVALID_PARAMETER);
  }
  // Taken now, while the requester is the current process. A request left pending is answered from
  // another call, where the current process may be a different one.
  HANDLE pid = PsGetCurrentProcessId();
  Lock lock;
  ZsimOpen& seen = g.opens[open];
  // Private requests go to the driver itself and need no adapter; NDIS requests need one both
  // bound and opened.
  if (!private_request && (!seen.opened || seen.adapter < 0)) return complete(irp, STATUS_INVALID_DEVICE_STATE);
  if (seen.request_count < kZsimKeptRequests) {
    ZsimRequestSeen& entry = seen.requests[seen.request_count];
    entry.private_request = private_request ? 1 : 0;
    // Saved before answer() overwrites the field with its result.
    entry.status_in = record->Status;
    entry.type = record->RequestType;
    entry.oid = record->Oid;
    entry.length = record->InformationBufferLength;
    if (record->RequestType == NdisRequestSetInformation) {
      entry.data_length = record->InformationBufferLength < kZsimKeptBytes ? record->InformationBufferLength
                                                                            : kZsimKeptBytes;
      // If the data cannot be read, the entry stays with no data; whether the request fails is
      // left to answer().
      if (!read_client(pid, record->InformationBuffer, entry.data, entry.data_length)) entry.data_length = 0;
    }
  }
  // Goes on counting after the 8 kept entries are full, so it can exceed the number of records.
  ++seen.request_count;
  // With the pending table full, the request is answered at once in spite of the knob.
  if (g.knobs.pend_requests != 0 && g.request_count < kMaxPending) {
    IoMarkIrpPending(irp);
    g.requests[g.request_count++] = {irp, open, pid};
    IoSetCancelRoutine(irp, cancel_request);
    return STATUS_PENDING;
  }
  answer(record, pid, open, private_request);
  // The IRP succeeds whatever the NDIS outcome was; the caller finds that in the record's Status.
  irp->IoStatus.Information = sizeof *record;
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

// ---- the protocol device

NTSTATUS bind(PIRP irp, uint32_t open, bool open_adapter) {
  // Serves both steps of attaching to an adapter. The name received is kept before it is checked,
  // so refused names can be read back as well.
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
  // Opening must name the adapter this open is already bound to. Before a bind that is -1, which
  // no adapter found here equals, so opening first is refused.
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
  // Only accepted frames are counted and kept. A sent frame goes no further: no waiting read
  // receives it.
  ++record.sent_count;
  keep(record.sent, &record.sent_length, frame, length);
  return complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS protocol_control(PIRP irp, uint32_t open) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
  {
    // The lock covers only the bookkeeping, as the handlers below take it themselves. Every code
    // is noted, unknown ones too; the first 32 are stored and the count goes on.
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
      // Only the 9x build moves frames through controls. The NT builds refuse these codes and use
      // dispatch_read and dispatch_write.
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
        // The last entry moves into the freed place, so `i` advances only when nothing was
        // removed; otherwise the moved entry would be skipped. A read already claimed by its
        // cancel routine stays listed for cancel_read.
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
      // The program is stored for the tests to read back; frames are delivered without being
      // matched against it.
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
  // Counted before the lookup, so queries for unknown OIDs are seen too.
  ++g.seen.stats_queries;
  g.seen.last_stats_oid = oid;
  Adapter& adapter = g.adapters[adapter_index];
  for (uint32_t i = 0; i < adapter.oid_count; ++i) {
    const OidAnswer& entry = adapter.oids[i];
    if (entry.oid != oid) continue;
    // The stored NDIS status is not passed on here: any failure set for the OID becomes this one
    // NTSTATUS.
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

// ---- dispatch

Role role_of(PDEVICE_OBJECT device) { return static_cast<Extension*>(device->DeviceExtension)->role; }

NTSTATUS dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  // Only opens of the protocol device are recorded; the control and statistics devices accept
  // opens without keeping state.
  if (role_of(device) != Role::kProtocol) return complete(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Lock lock;
  // Records are not reused after a close, so the limit is 64 opens since the last reset, not 64 at
  // one time. In return an open's index stays valid for the waiting IRPs that carry it.
  if (g.open_count == kZsimMaxOpens) return complete(irp, STATUS_TOO_MANY_OPENED_FILES);
  ZsimOpen& record = g.opens[g.open_count];
  memset(&record, 0, sizeof record);
  record.in_use = 1;
  record.adapter = -1;
  record.share = stack->Parameters.Create.ShareAccess;
  if (stack->Parameters.Create.SecurityContext != nullptr) {
    record.access = stack->Parameters.Create.SecurityContext->DesiredAccess;
  }
  // Pairs the file object with the record at the same index; later requests find their record
  // through it.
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
    // Gives -1 for a handle opened before a reset, and both loops are then skipped: the reset has
    // already dealt with its waiting IRPs.
    int32_t open = open_of(file);
    for (uint32_t i = 0; open >= 0 && i < g.read_count;) {
      if (g.reads[i].open == static_cast<uint32_t>(open) && take_pending_read(g.reads[i].irp)) {
        done.add(g.reads[i].irp, STATUS_CANCELLED);
        g.reads[i] = g.reads[--g.read_count];
      } else {
        ++i;
      }
    }
    // Closes the gap by moving entries up, unlike the reads above, so the requests of other opens
    // keep their order.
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
    // The record itself stays for ZSIM_GET_OPEN, marked closed. Clearing the file pointer keeps a
    // later file object at the same address from matching it.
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
  // The index can be used after the lock is dropped because records do not move within the table.
  Lock lock;
  return open_of(IoGetCurrentIrpStackLocation(irp)->FileObject);
}

NTSTATUS dispatch_read(PDEVICE_OBJECT device, PIRP irp) {
  // The 9x build has no plain reads, and the other devices have none in any build; all of these
  // are refused without looking for an open.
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
  // Control and statistics requests are served without an open record, so they go on working on
  // handles from before a reset. Only the protocol device needs one.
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
  // DriverEntry also calls this when a start fails halfway, so it must cope with devices that were
  // not created. Waiting IRPs are ended and the adapters' devices removed before the two fixed
  // devices go.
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
  // The leading :: picks the shared helper instead of calling this function again. The callback
  // fills in the role by which every dispatch routine tells the devices apart.
  return ::create_device(g_driver, name, dos_name, sizeof(Extension), out, [role](PDEVICE_OBJECT device) {
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    extension->role = role;
    extension->adapter = 0;
  });
}

}  // namespace
}  // namespace driver
}  // namespace zsim

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  using namespace zsim::driver;
  // Set first, because every device created below or by a later control is made for this driver
  // object. The lock must also be ready before any failure, since unload() takes it.
  g_driver = driver;
  KeInitializeSpinLock(&g_lock);
  memset(&g, 0, sizeof g);
  // The same non-zero starting values as in reset(); the two places must agree for a fresh start
  // and a reset to look alike.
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
  // The control device is tried only if the protocol device was made, and `status` then holds the
  // first failure, which is what the start returns.
  if (NT_SUCCESS(status)) status = create_device(kControlName, kControlDosName, Role::kControl, &g_control);
  if (!NT_SUCCESS(status)) {
    unload(driver);
    return status;
  }
  KIRQL irql;
  // add_default_adapters changes the shared state and expects its caller to hold the lock, as the
  // ZSIM_RESET path does. An adapter that cannot be added does not stop the driver from starting.
  KeAcquireSpinLock(&g_lock, &irql);
  add_default_adapters();
  KeReleaseSpinLock(&g_lock, irql);
  return STATUS_SUCCESS;
}
