// The adapter register channel: the adapters' driver reached through the
// private I/O control on each adapter's interface (eth0, eth1, ...), on a
// datagram socket of its own, opened on the first request and kept.
//
// The read and write operations print their failure messages themselves,
// through adapter_print (standard output unless the program says otherwise).
#pragma once

#include <cstdint>

#include "trunx/adapter_request.h"

constexpr int kAdapterIoctlFailed = 2;

// Where the channel's messages go; the console points it at its own output.
extern void (*adapter_print)(const char* text);

// Sends a record whose code decides its length. 2 when the I/O control fails,
// otherwise the status the driver wrote into the record.
int adapter_ioctl(const char* adapter, void* record);

// Record builders: they fill a request as the operations below send it, and
// send nothing (for a checker that lists requests instead of sending them).
void build_read_table_request(adapter_request* r, AdapterCode code);  // code 9 or 11
void build_write_mcam_request(adapter_request* r, int index, const uint8_t (&mac)[kMacLength]);
void build_write_vcam_request(adapter_request* r, int index, uint16_t value);
void build_read_mode_request(uint32_t (&record)[kAdapterModeLength / 4]);

// Multicast table: 192 bytes of entries and the enable mask, copied out in
// every case; "Read mcam error\n" when the request failed.
int read_mcam(const char* adapter, uint8_t (&entries)[kCamEntries * kMacLength], uint32_t* mask);
// VLAN table: 64 bytes of entries (32 little-endian words) and the mask.
int read_vcam(const char* adapter, uint8_t (&entries)[kCamEntries * 2], uint32_t* mask);
// One entry; "Write mcam error\n" when the driver did not take it.
int write_mcam(const char* adapter, int index, const uint8_t (&mac)[kMacLength]);
int write_vcam(const char* adapter, int index, uint16_t value);
// The mode register, 0 when it could not be read.
int read_mode(const char* adapter, uint32_t* mode);
// A fresh identification record; non-zero (all bits set) when the driver
// answered with status 0, 0 otherwise.
int get_adapter_info(const char* adapter, adapter_info* info);
int adapter_request3(const char* adapter);
