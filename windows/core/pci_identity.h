// The PCI side of ZARNu's adapter detection as plain functions: slot
// addressing, the KELDA driver's request and reply, the Plug and Play
// identity texts, the identity list the scans build and the order of a scan.
// Nothing here touches a port, a device or the service control manager: the
// probes that do are handed in.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zarnu {

// Buses 0-7, devices 0-31, function 0 only.
constexpr unsigned kScanBuses = 8;
constexpr unsigned kScanDevices = 32;

// Location word: bus * 256 + device * 8 + function.
constexpr uint16_t location_word(unsigned bus, unsigned device, unsigned function) {
  return static_cast<uint16_t>(bus * 256u + device * 8u + function);
}

// The configuration address written to port 0xCF8 for a register of a slot.
constexpr uint32_t config_address(uint16_t location, uint32_t offset) {
  return 0x80000000u | (static_cast<uint32_t>(location) << 8) | (offset & 0xFCu);
}

// Registers read.
constexpr uint32_t kRegisterIds = 0x00;       // vendor (low 16), device (high 16)
constexpr uint32_t kRegisterRevision = 0x08;  // revision in the low 8 bits
constexpr uint32_t kRegisterSubsystem = 0x2C; // subsystem vendor (low 16), subsystem (high 16)

// The four chips, in the order the driver-form detection scans them.
extern const uint16_t kTorvinDeviceIds[4];
bool is_torvin_device(uint32_t device_id);

// Register 0 of a slot holding the maker's chip `device_id`.
constexpr uint32_t torvin_register0(uint16_t vendor, uint16_t device_id) {
  return static_cast<uint32_t>(device_id) * 65536u + vendor;
}

// ---- KELDA: one 20-byte request written, 256 bytes of configuration space read.
#pragma pack(push, 1)
struct KeldaRequest {
  uint16_t code;            // 1: read configuration space
  uint16_t location;        // location word of the slot
  uint32_t reserved0;
  uint16_t first_register;  // 0
  uint16_t reserved1;
  uint32_t length;          // bytes wanted: 256
  uint32_t reserved2;
};
#pragma pack(pop)
static_assert(sizeof(KeldaRequest) == 20);
static_assert(offsetof(KeldaRequest, location) == 2 && offsetof(KeldaRequest, reserved0) == 4 &&
              offsetof(KeldaRequest, first_register) == 8 && offsetof(KeldaRequest, reserved1) == 10 &&
              offsetof(KeldaRequest, length) == 12 && offsetof(KeldaRequest, reserved2) == 16);

constexpr uint16_t kKeldaReadConfig = 1;
constexpr uint32_t kKeldaReplyBytes = 256;

KeldaRequest kelda_request(uint16_t location);
// The request as it goes on the wire (little-endian whatever the host).
void kelda_request_bytes(uint16_t location, uint8_t (&out)[sizeof(KeldaRequest)]);

// What a slot's configuration space says about it.
struct SlotIdentity {
  uint16_t vendor, device;
  uint8_t revision;
  uint16_t subsystem_vendor, subsystem;
};
// Reads the identity from a KELDA reply of `length` bytes. False (and nothing
// read) unless exactly 256 bytes came back.
bool parse_kelda_reply(const uint8_t* reply, size_t length, SlotIdentity* identity);
// A reply matches when it is whole and names the maker's chip `device_id`.
bool kelda_reply_matches(const uint8_t* reply, size_t length, uint16_t device_id, SlotIdentity* identity);

// ---- identity texts. The scratch area holds the text of the slot being probed.
constexpr size_t kScratchBytes = 512;
using Scratch = char[kScratchBytes];

// "VEN_%.4X&DEV_%.4X&SUBSYS_%.8X&REV_%.2X" immediately followed by
// "BUS_%.2X&DEV_%.2X&FUNC_00", from the slot's registers 0, 0x2C and 8.
void direct_identity(Scratch& out, uint32_t register0, uint32_t register2c, uint32_t register8, unsigned bus,
                     unsigned device);
// "VEN_%.4X&DEV_%.4X&SUBSYS_%.4X%.4X&REV_%.2X%.2X": the maker's vendor
// identifier, the device, subsystem and subsystem vendor identifiers, the
// revision and the location word (which may take more than two digits).
void driver_identity(Scratch& out, const SlotIdentity& identity, uint16_t location);

// ---- the identity list and match count of one load of the library.
constexpr size_t kListCharacters = 511;
constexpr size_t kCallerAreaBytes = 256;

struct IdentityList {
  char text[kListCharacters + 1];
  size_t length;
  int32_t count;
};
void clear_list(IdentityList* list);
// Appends one slot's text and counts the match. A text that would take the
// list past 511 characters is left out whole; the match still counts.
void append_identity(IdentityList* list, const char* text);
// The list as the caller's 256-byte area receives it: at most 255
// characters and the zero.
void copy_list_to_caller(const IdentityList& list, char* area);
// The count as the caller's word receives it: never negative.
uint32_t reported_count(const IdentityList& list);

// ---- the scan: every slot of buses 0-7, devices 0-31 (bus by bus), function 0.
// The probe writes the slot's text into `scratch` and answers whether the
// slot matched.
using SlotProbe = bool (*)(void* context, unsigned bus, unsigned device, uint16_t location, Scratch& scratch);
// Appends every match's text to `list`; true when any slot matched.
bool scan_adapters(SlotProbe probe, void* context, IdentityList* list);

}  // namespace zarnu
