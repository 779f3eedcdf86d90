// KELDA, the package's small driver for PCI configuration reads, as a
// stand-in kernel driver over a simulated bus. "\Device\KELDA" (DOS name
// KELDA) takes a 20-byte request (code 1, the slot's location word, the
// first register at byte 8, the byte count at byte 12) by one write, and the
// next read on that handle returns the slot's configuration space from that
// register on. "\Device\KELDACtl" is the tests' (kelda_control.h).
//
// As the system does for a file, "\Device\KELDA" refuses an open whose
// access or sharing conflicts with the opens already there
// (STATUS_SHARING_VIOLATION); where the system does not say what an open
// may do (Wine), it is taken for a reader. A "StartStatus" value under the service's key
// makes DriverEntry fail with that status (kelda_control.h).
#include "kelda_control.h"
#include "win32.h"
#include "irp_util.h"

namespace kelda {
namespace {

constexpr uint32_t kMaxOpens = 32;

struct Open {
  PFILE_OBJECT file;
  bool reads, writes, deletes;                      // what the open may do
  bool shares_read, shares_write, shares_delete;    // what it lets others do
  bool have_request;
  uint16_t location, first_register;
  uint32_t length;
};

struct State {
  KeldaSlot slots[kKeldaMaxSlots];
  uint32_t slot_count;
  Open opens[kMaxOpens];
  KeldaCounts counts;
  uint16_t log[kKeldaLogEntries];
};

State g;
uint32_t g_starts;
KSPIN_LOCK g_lock;
PDEVICE_OBJECT g_device, g_control;

struct Lock : SpinLockHeld {
  Lock() : SpinLockHeld(&g_lock) {}
};

void reset() {
  memset(&g, 0, sizeof g);
  g.counts.starts = g_starts;
}

Open* open_of(PFILE_OBJECT file) {
  for (Open& open : g.opens) {
    if (open.file == file) return &open;
  }
  return nullptr;
}

// The slot's configuration byte at `offset`: all ones where nothing sits.
uint8_t config_byte(uint16_t location, uint32_t offset, uint32_t* limit) {
  for (uint32_t i = 0; i < g.slot_count; ++i) {
    if (g.slots[i].location != location) continue;
    *limit = g.slots[i].reply_length != 0 ? g.slots[i].reply_length : 256;
    return offset < 256 ? g.slots[i].config[offset] : 0xFF;
  }
  *limit = 256;
  return 0xFF;
}

// An open's access and sharing, read as the system's share check reads them.
// Wine passes the sharing but not the access (no security context): such an
// open is taken for a reader, the least any user of the device does.
Open access_of(PIO_STACK_LOCATION stack) {
  const PIO_SECURITY_CONTEXT context = stack->Parameters.Create.SecurityContext;
  const ACCESS_MASK access = context != nullptr ? context->DesiredAccess : FILE_READ_DATA;
  const USHORT share = stack->Parameters.Create.ShareAccess;
  Open open{};
  open.reads = (access & (FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) != 0;
  open.writes = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
  open.deletes = (access & (DELETE | GENERIC_ALL)) != 0;
  open.shares_read = (share & FILE_SHARE_READ) != 0;
  open.shares_write = (share & FILE_SHARE_WRITE) != 0;
  open.shares_delete = (share & FILE_SHARE_DELETE) != 0;
  return open;
}

// Whether two opens can stand side by side: neither may do what the other
// does not share. An open that neither reads, writes nor deletes is no party.
bool compatible(const Open& a, const Open& b) {
  if (!(a.reads || a.writes || a.deletes) || !(b.reads || b.writes || b.deletes)) return true;
  return !(a.reads && !b.shares_read) && !(a.writes && !b.shares_write) && !(a.deletes && !b.shares_delete) &&
         !(b.reads && !a.shares_read) && !(b.writes && !a.shares_write) && !(b.deletes && !a.shares_delete);
}

NTSTATUS dispatch_create(PDEVICE_OBJECT device, PIRP irp) {
  if (device != g_device) return complete(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Open wanted = access_of(stack);
  Lock lock;
  for (const Open& open : g.opens) {
    if (open.file != nullptr && !compatible(open, wanted)) {
      ++g.counts.sharing_refused;
      return complete(irp, STATUS_SHARING_VIOLATION);
    }
  }
  Open* free_open = open_of(nullptr);
  if (free_open == nullptr) return complete(irp, STATUS_TOO_MANY_OPENED_FILES);
  wanted.file = stack->FileObject;
  *free_open = wanted;
  ++g.counts.opens;
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatch_close(PDEVICE_OBJECT device, PIRP irp) {
  if (device == g_device) {
    Lock lock;
    Open* open = open_of(IoGetCurrentIrpStackLocation(irp)->FileObject);
    if (open != nullptr) {
      memset(open, 0, sizeof *open);
      ++g.counts.closes;
    }
  }
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatch_write(PDEVICE_OBJECT device, PIRP irp) {
  if (device != g_device) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG length = stack->Parameters.Write.Length;
  const auto* in = static_cast<const uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  Lock lock;
  Open* open = open_of(stack->FileObject);
  if (open == nullptr) return complete(irp, STATUS_INVALID_HANDLE);
  open->have_request = false;
  if (length != 20 || in == nullptr || (in[0] | (in[1] << 8)) != 1) {
    ++g.counts.refused;
    return complete(irp, STATUS_INVALID_PARAMETER);
  }
  open->location = static_cast<uint16_t>(in[2] | (in[3] << 8));
  open->first_register = static_cast<uint16_t>(in[8] | (in[9] << 8));
  open->length = static_cast<uint32_t>(in[12] | (in[13] << 8) | (in[14] << 16) | (static_cast<uint32_t>(in[15]) << 24));
  open->have_request = true;
  ++g.counts.requests;
  if (g.counts.logged < kKeldaLogEntries) g.log[g.counts.logged++] = open->location;
  return complete(irp, STATUS_SUCCESS, length);
}

NTSTATUS dispatch_read(PDEVICE_OBJECT device, PIRP irp) {
  if (device != g_device) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* out = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  Lock lock;
  Open* open = open_of(stack->FileObject);
  if (open == nullptr || !open->have_request) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  ++g.counts.reads;
  uint32_t limit = 256;
  config_byte(open->location, 0, &limit);
  uint32_t n = open->length;
  if (n > stack->Parameters.Read.Length) n = stack->Parameters.Read.Length;
  if (n > limit) n = limit;
  for (uint32_t i = 0; i < n && out != nullptr; ++i) out[i] = config_byte(open->location, open->first_register + i, &limit);
  open->have_request = false;
  return complete(irp, STATUS_SUCCESS, out != nullptr ? n : 0);
}

NTSTATUS dispatch_control(PDEVICE_OBJECT device, PIRP irp) {
  if (device != g_control) return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG in_size = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG out_size = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  Lock lock;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case KELDA_RESET:
      reset();
      return complete(irp, STATUS_SUCCESS);
    case KELDA_ADD_SLOT:
      if (in_size < sizeof(KeldaSlot)) return complete(irp, STATUS_INVALID_PARAMETER);
      if (g.slot_count == kKeldaMaxSlots) return complete(irp, STATUS_INSUFFICIENT_RESOURCES);
      memcpy(&g.slots[g.slot_count++], buffer, sizeof(KeldaSlot));
      return complete(irp, STATUS_SUCCESS);
    case KELDA_GET_COUNTS:
      if (out_size < sizeof(KeldaCounts)) return complete(irp, STATUS_BUFFER_TOO_SMALL);
      memcpy(buffer, &g.counts, sizeof(KeldaCounts));
      return complete(irp, STATUS_SUCCESS, sizeof(KeldaCounts));
    case KELDA_GET_LOG:
      if (out_size < sizeof g.log) return complete(irp, STATUS_BUFFER_TOO_SMALL);
      memcpy(buffer, g.log, sizeof g.log);
      return complete(irp, STATUS_SUCCESS, sizeof g.log);
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

void unload(PDRIVER_OBJECT) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, L"\\DosDevices\\KELDA");
  IoDeleteSymbolicLink(&link);
  RtlInitUnicodeString(&link, L"\\DosDevices\\KELDACtl");
  IoDeleteSymbolicLink(&link);
  if (g_control != nullptr) IoDeleteDevice(g_control);
  if (g_device != nullptr) IoDeleteDevice(g_device);
  g_control = g_device = nullptr;
}

NTSTATUS create_device(PDRIVER_OBJECT driver, const wchar_t* name, const wchar_t* dos_name, PDEVICE_OBJECT* out) {
  return ::create_device(driver, name, dos_name, 0, out, [](PDEVICE_OBJECT) {});
}

// The status the tests ask the start to fail with: the service key's
// "StartStatus" value, STATUS_SUCCESS when there is none.
NTSTATUS asked_start_status(PUNICODE_STRING service_key) {
  if (service_key == nullptr) return STATUS_SUCCESS;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, service_key, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  if (!NT_SUCCESS(ZwOpenKey(&key, KEY_QUERY_VALUE, &attributes))) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kKeldaStartStatusValue);
  union {
    KEY_VALUE_PARTIAL_INFORMATION info;
    uint8_t bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(uint32_t)];
  } value;
  ULONG size = 0;
  NTSTATUS asked = STATUS_SUCCESS;
  if (NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, &value, sizeof value, &size)) &&
      value.info.Type == REG_DWORD && value.info.DataLength == sizeof(uint32_t)) {
    uint32_t status = 0;
    memcpy(&status, value.info.Data, sizeof status);
    asked = static_cast<NTSTATUS>(status);
  }
  ZwClose(key);
  return asked;
}

}  // namespace
}  // namespace kelda

extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING service_key) {
  using namespace kelda;
  const NTSTATUS asked = asked_start_status(service_key);
  if (!NT_SUCCESS(asked)) return asked;
  KeInitializeSpinLock(&g_lock);
  ++g_starts;
  reset();
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch_create;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch_close;
  driver->MajorFunction[IRP_MJ_READ] = dispatch_read;
  driver->MajorFunction[IRP_MJ_WRITE] = dispatch_write;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch_control;
  driver->DriverUnload = unload;
  NTSTATUS status = create_device(driver, L"\\Device\\KELDA", L"\\DosDevices\\KELDA", &g_device);
  if (NT_SUCCESS(status)) status = create_device(driver, L"\\Device\\KELDACtl", L"\\DosDevices\\KELDACtl", &g_control);
  if (!NT_SUCCESS(status)) unload(driver);
  return status;
}
