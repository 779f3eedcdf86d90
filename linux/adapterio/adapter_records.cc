// The adapter request builders: records filled as the channel sends them,
// and nothing sent.
#include <cstring>

#include "adapterio.h"

namespace {

// Clearing the record first leaves the fields not set here at zero. size is not checked against
// r->entries, so the caller must pass an entry that fits.
void build_write_entry(adapter_request* r, AdapterCode code, int index, const void* entry, size_t size) {
  memset(r, 0, sizeof *r);
  r->cmd = code;
  r->first = static_cast<uint32_t>(index);  // the driver judges the index
  r->entry_count = 1;
  r->enable_mask = 0xffffffffu;
  memcpy(r->entries, entry, size);
}

}  // namespace

// One request covers the whole table, from entry 0; enable_mask stays zero on the way in.
void build_read_table_request(adapter_request* r, AdapterCode code) {
  memset(r, 0, sizeof *r);
  r->cmd = code;
  r->first = 0;
  r->entry_count = kCamEntries;
}

void build_write_mcam_request(adapter_request* r, int index, const uint8_t (&mac)[kMacLength]) {
  build_write_entry(r, kAdapterWriteMcam, index, mac, sizeof mac);
}

void build_write_vcam_request(adapter_request* r, int index, uint16_t value) {
  // The low byte goes first whatever the host's byte order: 0x0123 is stored as 0x23, 0x01.
  const uint8_t word[2] = {static_cast<uint8_t>(value & 0xff), static_cast<uint8_t>(value >> 8)};
  build_write_entry(r, kAdapterWriteVcam, index, word, sizeof word);
}

void build_read_mode_request(uint32_t (&record)[kAdapterModeLength / 4]) {
  memset(record, 0, sizeof record);
  record[0] = kAdapterReadMode;
}
