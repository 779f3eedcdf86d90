// The adapter scans: configuration space read directly through the ports
// (Windows 95/98) or through the KELDA driver, installed and started for each
// probe (NT family).
#include <string.h>

#include "cleanup_rules.h"
#include "torvin_ids.h"
#include "uninst.h"

namespace zarnu {

// Configuration mechanism #1: the register's address goes out to one port, then its value comes in
// from the other. Both instructions need I/O privilege, which an NT family program does not have;
// that is why ScanAdapters has a second form.
uint32_t ReadPciConfigDword(uint16_t location, uint32_t offset) {
  const uint32_t address = config_address(location, offset);
  const uint16_t address_port = 0xCF8, data_port = 0xCFC;
  uint32_t value;
  // The address must be out before the data port is read; volatile keeps the two statements in
  // that order. Both port numbers are above 255, too large for an immediate operand, so they
  // travel in DX.
  __asm__ __volatile__("outl %0, %w1" : : "a"(address), "Nd"(address_port) : "memory");
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(data_port) : "memory");
  return value;
}

// The scratch area is overwritten even when the slot does not match, so its content means
// something only after true.
bool ProbeSlotDirect(unsigned bus, unsigned device, uint16_t location, uint16_t device_id, Scratch& scratch) {
  memset(scratch, 0, sizeof scratch);
  const uint32_t ids = ReadPciConfigDword(location, kRegisterIds);
  const uint32_t subsystem = ReadPciConfigDword(location, kRegisterSubsystem);
  const uint32_t revision = ReadPciConfigDword(location, kRegisterRevision);
  direct_identity(scratch, ids, subsystem, revision, bus, device);
  // The whole register is compared, so vendor and device must both agree.
  return ReadPciConfigDword(location, kRegisterIds) == torvin_register0(TORVIN_VENDOR_ID, device_id);
}

namespace {

// Creates (or opens) the KELDA service and starts it: whether it runs.
bool StartKelda() {
  char system[MAX_PATH];
  const UINT n = GetSystemDirectoryA(system, sizeof system);
  Path binary;
  if (n == 0 || n >= sizeof system || !join_path(binary, system, "", kKeldaFile)) return false;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = CreateServiceA(manager, kKeldaService, kKeldaService, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary, nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
  // Nothing here deletes the service after a probe, so a later probe finds it registered and opens
  // it instead.
  if (service == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    service = OpenServiceA(manager, kKeldaService, SERVICE_ALL_ACCESS);
  }
  BOOL started = FALSE;
  DWORD error = GetLastError();
  if (service != nullptr) {
    started = StartServiceA(service, 0, nullptr);
    // Read before the handles are closed, since closing may replace the thread's last error.
    error = GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  // A driver left running by an earlier probe makes StartServiceA fail with this code, which is as
  // good as a fresh start.
  return started || error == ERROR_SERVICE_ALREADY_RUNNING;
}

}  // namespace

bool ProbeSlotThroughKelda(unsigned bus, unsigned device, unsigned function, uint16_t device_id, Scratch& scratch) {
  if (!StartKelda()) return false;
  HANDLE kelda = CreateFileA(kKeldaDevice, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  if (kelda == INVALID_HANDLE_VALUE) return false;
  const uint16_t location = location_word(bus, device, function);
  uint8_t request[sizeof(KeldaRequest)];
  kelda_request_bytes(location, request);
  uint8_t reply[kKeldaReplyBytes];
  DWORD written = 0, read = 0;
  SlotIdentity identity{};
  // The request is written and the answer read back on the same handle. The chain stops at the
  // first failure or short write, so the reply is examined only after a successful read.
  const bool matched = WriteFile(kelda, request, sizeof request, &written, nullptr) && written == sizeof request &&
                       ReadFile(kelda, reply, sizeof reply, &read, nullptr) &&
                       kelda_reply_matches(reply, read, device_id, &identity);
  // Unlike the direct probe, this one leaves the scratch area alone unless the slot matches.
  if (matched) driver_identity(scratch, identity, location);
  CloseHandle(kelda);
  return matched;
}

namespace {

bool DirectProbe(void* context, unsigned bus, unsigned device, uint16_t location, Scratch& scratch) {
  return ProbeSlotDirect(bus, device, location, *static_cast<uint16_t*>(context), scratch);
}

// The scan's location word is ignored: the probe builds its own from bus, device and function 0.
bool DriverProbe(void* context, unsigned bus, unsigned device, uint16_t, Scratch& scratch) {
  return ProbeSlotThroughKelda(bus, device, 0, *static_cast<uint16_t*>(context), scratch);
}

}  // namespace

// The probes get the device id as a pointer to this parameter, so it must not be kept beyond the
// call.
bool ScanAdapters(uint16_t device_id, ScanForm form, IdentityList* list) {
  return scan_adapters(form == ScanForm::kDirect ? DirectProbe : DriverProbe, &device_id, list);
}

}  // namespace zarnu
