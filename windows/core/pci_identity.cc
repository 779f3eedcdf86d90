/*
 * Builds and reads the data used to find adapters on the PCI bus. scan_adapters drives the work:
 * it hands each slot to the caller's probe and appends the text of every match to an IdentityList.
 * A probe can make that text with direct_identity from raw registers, or send kelda_request_bytes,
 * check the reply with kelda_reply_matches and use driver_identity. The list must be cleared
 * before its first scan; afterwards its text and count are copied out separately.
 */
#include "pci_identity.h"

#include <stdio.h>
#include <string.h>

#include "torvin_ids.h"

namespace zarnu {

const uint16_t kTorvinDeviceIds[4] = {TORVIN_DEVICE_ID_A, TORVIN_DEVICE_ID_B, TORVIN_DEVICE_ID_C,
                                      TORVIN_DEVICE_ID_D};

// The comparison uses all 32 bits, so register 0 must be shifted down to its device half first.
bool is_torvin_device(uint32_t device_id) {
  for (uint16_t id : kTorvinDeviceIds) {
    if (device_id == id) return true;
  }
  return false;
}

KeldaRequest kelda_request(uint16_t location) {
  KeldaRequest request{};
  request.code = kKeldaReadConfig;
  request.location = location;
  request.first_register = 0;
  request.length = kKeldaReplyBytes;
  return request;
}

namespace {

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
  put16(at, static_cast<uint16_t>(value));
  put16(at + 2, static_cast<uint16_t>(value >> 16));
}
uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

// Going through offsetof and put16/put32 fixes the byte order. Bus 1, device 3 is location 0x0118,
// sent as 18 01 at offset 2; the reserved bytes stay zero from the memset.
void kelda_request_bytes(uint16_t location, uint8_t (&out)[sizeof(KeldaRequest)]) {
  const KeldaRequest request = kelda_request(location);
  memset(out, 0, sizeof out);
  put16(out + offsetof(KeldaRequest, code), request.code);
  put16(out + offsetof(KeldaRequest, location), request.location);
  put16(out + offsetof(KeldaRequest, first_register), request.first_register);
  put32(out + offsetof(KeldaRequest, length), request.length);
}

bool parse_kelda_reply(const uint8_t* reply, size_t length, SlotIdentity* identity) {
  if (reply == nullptr || length != kKeldaReplyBytes) return false;
  identity->vendor = get16(reply + 0);
  identity->device = get16(reply + 2);
  identity->revision = reply[8];
  identity->subsystem_vendor = get16(reply + 44);
  identity->subsystem = get16(reply + 46);
  return true;
}

// The identity is filled from any whole reply, even one for another chip, so it describes a match
// only when this returns true.
bool kelda_reply_matches(const uint8_t* reply, size_t length, uint16_t device_id, SlotIdentity* identity) {
  return parse_kelda_reply(reply, length, identity) && identity->vendor == TORVIN_VENDOR_ID &&
         identity->device == device_id;
}

void direct_identity(Scratch& out, uint32_t register0, uint32_t register2c, uint32_t register8, unsigned bus,
                     unsigned device) {
  snprintf(out, sizeof out, "VEN_%.4X&DEV_%.4X&SUBSYS_%.8X&REV_%.2XBUS_%.2X&DEV_%.2X&FUNC_00", register0 & 0xFFFFu,
           register0 >> 16, register2c, register8 & 0xFFu, bus, device);
}

// The vendor printed is the constant, not identity.vendor, so the reply should have matched
// already. Revision 2 at location 0x0118 ends the text with "REV_02118".
void driver_identity(Scratch& out, const SlotIdentity& identity, uint16_t location) {
  snprintf(out, sizeof out, "VEN_%.4X&DEV_%.4X&SUBSYS_%.4X%.4X&REV_%.2X%.2X", unsigned{TORVIN_VENDOR_ID},
           unsigned{identity.device}, unsigned{identity.subsystem}, unsigned{identity.subsystem_vendor},
           unsigned{identity.revision}, unsigned{location});
}

void clear_list(IdentityList* list) {
  memset(list->text, 0, sizeof list->text);
  list->length = 0;
  list->count = 0;
}

void append_identity(IdentityList* list, const char* text) {
  const size_t n = strnlen(text, kScratchBytes);
  // Texts are joined without a separator. A direct_identity text from the scan has 61 characters,
  // so eight fit (488) and a ninth would need 549: it is left out, yet the count becomes 9.
  if (list->length + n <= kListCharacters) {
    memcpy(list->text + list->length, text, n);
    list->length += n;
    list->text[list->length] = 0;
  }
  if (list->count < INT32_MAX) ++list->count;
}

void copy_list_to_caller(const IdentityList& list, char* area) {
  const size_t n = list.length < kCallerAreaBytes - 1 ? list.length : kCallerAreaBytes - 1;
  memcpy(area, list.text, n);
  area[n] = 0;
}

uint32_t reported_count(const IdentityList& list) { return list.count < 0 ? 0u : static_cast<uint32_t>(list.count); }

bool scan_adapters(SlotProbe probe, void* context, IdentityList* list) {
  bool found = false;
  Scratch scratch;
  for (unsigned bus = 0; bus < kScanBuses; ++bus) {
    for (unsigned device = 0; device < kScanDevices; ++device) {
      // Clearing per slot keeps an earlier slot's text out of this one, and the zero forced into
      // the last byte below ends a text that fills the area.
      memset(scratch, 0, sizeof scratch);
      if (!probe(context, bus, device, location_word(bus, device, 0), scratch)) continue;
      scratch[sizeof scratch - 1] = 0;
      append_identity(list, scratch);
      found = true;
    }
  }
  return found;
}

}  // namespace zarnu
