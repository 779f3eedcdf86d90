// The stand-in protocol driver's control device "\Device\<name>Ctl": the
// tests lay out adapters, deliver frames, set the driver's answers, complete
// the requests left pending and read back what the driver received
// (control.h). Adapters added here with a device name get their statistics
// device, served in driver.cc.
#include "driver_state.h"
#include "ndis.h"

namespace zsim {
namespace driver {
namespace {

// "<prefix><ascii>" as a counted wide string in `storage`.
void wide_name(UNICODE_STRING* out, WCHAR (&storage)[80], const wchar_t* prefix, const char* ascii) {
  // At most 79 characters are stored, so the terminator always fits in the 80 places; longer names
  // are cut. Length counts bytes without the terminator: L"\\Device\\" and "E100B1" make 8 + 6 =
  // 14 characters, so Length is 28. `out` points into `storage`, which must therefore outlive it.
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

// Needs the lock. Everything an adapter owns outside the state block goes here: its queued frames,
// its DOS link and its statistics device. The caller must run this before clearing `g`, since the
// only pointers to them are in the table.
void delete_adapters() {
  for (uint32_t i = 0; i < g.adapter_count; ++i) {
    Adapter& adapter = g.adapters[i];
    for (uint32_t f = 0; f < adapter.frame_count; ++f) ExFreePoolWithTag(adapter.frames[f], kTag);
    if (adapter.statistics == nullptr) continue;
    // This flag records that the link was really made, not merely asked for, so a link whose
    // creation failed is not deleted here.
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

// Builds the adapter in the first free table entry and counts it only at the end. When the device
// cannot be created the entry stays uncounted, and the next call clears it and uses it again.
// Needs the lock.
NTSTATUS add_adapter(const ZsimAdapter& config, uint32_t* index) {
  if (g.adapter_count == kZsimMaxAdapters) return STATUS_INSUFFICIENT_RESOURCES;
  Adapter& adapter = g.adapters[g.adapter_count];
  memset(&adapter, 0, sizeof adapter);
  adapter.config = config;
  // The record comes from the caller, who may have filled the arrays to the last byte. Ending both
  // names here lets the later string walks stop inside them.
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
    // The index stays right for the life of the device because adapters are not removed singly:
    // delete_adapters drops the whole table and the devices with it.
    extension->adapter = g.adapter_count;
    object->Flags |= DO_BUFFERED_IO;
    // The I/O manager clears this flag only for devices made during DriverEntry. A device added
    // later by a control would refuse opens if it stayed set.
    object->Flags &= ~DO_DEVICE_INITIALIZING;
    adapter.statistics = object;
    if (config.dos_link != 0) {
      WCHAR link[80];
      UNICODE_STRING link_name;
      wide_name(&link_name, link, L"\\DosDevices\\", adapter.config.device_name);
      // A link that cannot be made is not an error: the adapter stays, reachable by its device
      // name alone.
      adapter.dos_link = NT_SUCCESS(IoCreateSymbolicLink(&link_name, &device_name));
    }
  }
  *index = g.adapter_count++;
  return STATUS_SUCCESS;
}

}  // namespace

// Every waiting read and request ends; the stand-in forgets what it saw.
void reset(Completions* done) {
  // Called with the lock held. Only IRPs whose cancel routine could be withdrawn are added to
  // `done`; the caller finishes them once it has let go of the lock.
  for (uint32_t i = 0; i < g.read_count; ++i) {
    if (take_pending_read(g.reads[i].irp)) done->add(g.reads[i].irp, STATUS_CANCELLED);
  }
  for (uint32_t i = 0; i < g.request_count; ++i) {
    if (IoSetCancelRoutine(g.requests[i].irp, nullptr) != nullptr) done->add(g.requests[i].irp, STATUS_CANCELLED);
  }
  // Must come before the memset, which wipes the frame pointers and device objects that this call
  // releases.
  delete_adapters();
  // Opens made before are forgotten: their closing is no longer counted.
  memset(&g, 0, sizeof g);
  // These are the values that do not start at zero; DriverEntry sets the same three, so a change
  // here belongs there too. The two 0xFFFFFFFF marks let a test tell "never set" from a stored
  // zero.
  g.knobs.unload_word = 0x2;
  g.seen.loopback_length = 0xFFFFFFFFu;
  g.seen.timestamp_resolution = 0xFFFFFFFFu;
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
      // The statistics device's name may be taken. The second try leaves it out, so the adapter
      // can still be bound to and keeps its usual index.
      ZsimAdapter bare = config;
      bare.device_name[0] = 0;
      if (!NT_SUCCESS(add_adapter(bare, &index))) continue;
    }
    Adapter& adapter = g.adapters[index];
    adapter.oids[0].oid = OID_GEN_VENDOR_ID;
    adapter.oids[0].length = 4;
    // The bytes are in little-endian order: 34 12 00 00 reads back as 0x1234.
    memcpy(adapter.oids[0].data, "\x34\x12\x00\x00", 4);
    adapter.oids[1].oid = OID_802_3_CURRENT_ADDRESS;
    adapter.oids[1].length = 6;
    memcpy(adapter.oids[1].data, "\x02\x00\x5a\x52\x4e\x00", 6);
    // The last address byte follows the index actually given, so index 2 ends in 03.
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
  // Declared outside the locked block so that the IRPs gathered in it outlast the lock and can be
  // finished after it.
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
        // Input and output of a buffered control share one system buffer. The record is copied out
        // first because the index is written over its start.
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
        // One entry per OID serves both controls. Setting a failure leaves the stored answer
        // alone, and setting an answer leaves the failure in force, which answer() and
        // statistics_control() look at first.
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
        // The record may be sent cut short after the frame's last byte. First the two leading
        // words must be there, then those words plus the frame: a 60-byte frame needs at least 68
        // bytes of input.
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
          // A copy, because closing the gap below overwrites this table entry while the read is
          // still being filled.
          Pending read = g.reads[i];
          if (g.opens[read.open].adapter != static_cast<int32_t>(frame->adapter)) continue;
          // A read whose cancel routine has already been claimed is left in the table, where
          // cancel_read finds and completes it.
          if (!take_pending_read(read.irp)) continue;
          for (uint32_t j = i + 1; j < g.read_count; ++j) g.reads[j - 1] = g.reads[j];
          --g.read_count;
          uint32_t size = 0;
          uint8_t* packet = read_buffer(read.irp, &size);
          // fill_packet needs room for a whole header; read() checked that before it let the IRP
          // wait.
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
          // The extra byte keeps the request above zero for an empty frame. The block belongs to
          // the adapter until read() takes it or delete_adapters frees it.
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
        // The search stops at the matching bus and slot or at the end of the table. A known pair
        // can thus be replaced even when all 8 places are in use; only a new one is refused then.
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
        // All knobs are replaced together, the default unload word included, so a caller changing
        // one must supply the rest. Requests already waiting stay so even if pend_requests becomes
        // 0.
        memcpy(&g.knobs, buffer, sizeof g.knobs);
        break;
      case ZSIM_COMPLETE_REQUESTS: {
        uint32_t count = g.request_count;
        for (uint32_t i = 0; i < g.request_count; ++i) {
          Pending& pending = g.requests[i];
          if (IoSetCancelRoutine(pending.irp, nullptr) == nullptr) continue;
          PIO_STACK_LOCATION request_stack = IoGetCurrentIrpStackLocation(pending.irp);
          auto* record = static_cast<Z32I_REQUEST_RECORD*>(pending.irp->AssociatedIrp.SystemBuffer);
          // The answer is worked out now, not when the request arrived, so OIDs and knobs set in
          // between count. The saved pid is needed because the current process is the test's, not
          // necessarily the requester's.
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
        // These four are kept elsewhere in the state and copied into the record only here, just
        // before it is handed out.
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
        // Indexes run over every open since the last reset, closed ones included, so a test can
        // count up until it gets this status.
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
  // The control's own IRP comes last, so the reads and requests it ended are dealt with before the
  // test's call returns.
  done.finish();
  return complete(irp, status, information);
}

}  // namespace driver
}  // namespace zsim
