/*
 * Sends requests to a network adapter's driver through a private ioctl and returns its answers.
 * Each request is a record that adapter_ioctl passes down by address and whose status it reads
 * back from the same memory. One datagram socket, opened on first use and then kept, serves every
 * adapter. The table and mode calls report a nonzero status through adapter_print, a pointer the
 * program can replace.
 */
#include "adapterio.h"

#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "trunx/name_field.h"
#include "trunx/team_request.h"

namespace {

int adapter_socket = -1;

// write may take only part of the text, so the loop resumes after the bytes accepted; an error
// ends it silently.
void print_to_stdout(const char* text) {
  size_t length = strlen(text);
  while (length > 0) {
    ssize_t n = write(STDOUT_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// The outputs are filled even on failure: with no socket, entries and mask come back as zeros, so
// the status must be checked first.
int read_table(const char* adapter, AdapterCode code, void* entries, size_t size, uint32_t* mask) {
  adapter_request r;
  build_read_table_request(&r, code);
  int status = adapter_ioctl(adapter, &r);
  if (status != 0) adapter_print("Read mcam error\n");
  memcpy(entries, r.entries, size);
  *mask = r.enable_mask;
  return status;
}

int send_write(const char* adapter, adapter_request* r) {
  int status = adapter_ioctl(adapter, r);
  if (status != 0) adapter_print("Write mcam error\n");
  return status;
}

}  // namespace

void (*adapter_print)(const char* text) = print_to_stdout;

// The record must be at least 8 bytes long, because the status is read from its bytes 4 to 7.
int adapter_ioctl(const char* adapter, void* record) {
  // A socket that could not be opened is tried again by the next request.
  if (adapter_socket < 0) adapter_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (adapter_socket < 0) return kAdapterIoctlFailed;
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  copy_name_field(ifr.ifr_name, adapter);
  ifr.ifr_data = static_cast<char*>(record);
  if (ioctl(adapter_socket, kPrivateIoctl, &ifr) < 0) return kAdapterIoctlFailed;
  uint32_t status;
  memcpy(&status, static_cast<const char*>(record) + 4, sizeof status);
  return static_cast<int>(status);
}

int read_mcam(const char* adapter, uint8_t (&entries)[kCamEntries * kMacLength], uint32_t* mask) {
  return read_table(adapter, kAdapterReadMcam, entries, sizeof entries, mask);
}

int read_vcam(const char* adapter, uint8_t (&entries)[kCamEntries * 2], uint32_t* mask) {
  return read_table(adapter, kAdapterReadVcam, entries, sizeof entries, mask);
}

int write_mcam(const char* adapter, int index, const uint8_t (&mac)[kMacLength]) {
  adapter_request r;
  build_write_mcam_request(&r, index, mac);
  return send_write(adapter, &r);
}

int write_vcam(const char* adapter, int index, uint16_t value) {
  adapter_request r;
  build_write_vcam_request(&r, index, value);
  return send_write(adapter, &r);
}

int read_mode(const char* adapter, uint32_t* mode) {
  uint32_t record[kAdapterModeLength / 4];
  build_read_mode_request(record);
  int status = adapter_ioctl(adapter, record);
  if (status != 0) adapter_print("Read mcam error\n");
  *mode = record[2];
  return status;
}

int get_adapter_info(const char* adapter, adapter_info* info) {
  memset(info, 0, sizeof *info);
  info->cmd = kAdapterIdentify;
  // A truth value, not a status: all bits set on success, 0 on failure.
  return adapter_ioctl(adapter, info) == 0 ? ~0 : 0;
}

int adapter_request3(const char* adapter) {
  // The second word is the slot adapter_ioctl reads the status from.
  uint32_t record[2] = {kAdapterRequest3, 0};
  return adapter_ioctl(adapter, record);
}
