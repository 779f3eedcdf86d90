/*
 * Decides which driver suits the platform, where its file and device lie, how its service is set
 * up and when it may stop. It also checks transfer lengths and error results. Most functions are
 * pure; global_stats and attach_section run a fixed sequence of platform calls through
 * caller-supplied function pointers and undo their own steps when a later one fails. Functions
 * that fill a path buffer return false when the text was cut, and the buffer must not be used
 * then.
 */
#include "pkt_decisions.h"

#include <cstdio>
#include <cstring>

#include "zarnpkt_records.h"

namespace zarnpkt {

bool nt_family(uint32_t platform_id) { return platform_id == win::kPlatformNt; }
bool win9x_family(uint32_t platform_id) { return platform_id == win::kPlatformWindows; }

bool windows2000(uint32_t platform_id, uint32_t major) { return nt_family(platform_id) && major == 5; }

bool nt_after_win2k(uint32_t platform_id, uint32_t major) { return nt_family(platform_id) && major >= 5; }

// Minor 10 is Windows 98 and 90 is Me; Windows 95 has minor 0 and fails.
bool win9x_after_win98(uint32_t platform_id, uint32_t major, uint32_t minor) {
  return win9x_family(platform_id) && major == 4 && minor >= 10;
}

const char* nt_driver_name(bool is_windows2000) { return is_windows2000 ? kDriverWin2k : kDriverNt4; }

bool device_path(const char* name, char (&out)[win::kMaxPath]) {
  int n = snprintf(out, sizeof out, "%s%s", kDevicePrefix, name);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

// Drive and directory, as the C library's path splitting gives them: the
// drive is "X:" when the path starts so, the directory runs to the last
// backslash or slash (inclusive).
bool driver_file_path(const char* module_path, const char* base, const char* extension, char (&out)[win::kMaxPath]) {
  size_t length = strnlen(module_path, win::kMaxPath);
  size_t directory_end = 0;
  for (size_t i = 0; i < length; ++i) {
    if (module_path[i] == '\\' || module_path[i] == '/') directory_end = i + 1;
  }
  // A path such as "C:x.dll" has no separator, so just "C:" is kept. With neither drive nor
  // separator the result is the bare file name.
  if (directory_end == 0 && length >= 2 && module_path[1] == ':') directory_end = 2;
  int n = snprintf(out, sizeof out, "%.*s%s%s", static_cast<int>(directory_end), module_path, base, extension);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

// The name is kept as a pointer, so it must outlive the result. The display name is a copy, cut at
// 63 characters: names up to 47 characters keep the whole suffix.
ServiceParameters service_parameters(const char* name) {
  ServiceParameters p{};
  p.name = name;
  snprintf(p.display_name, sizeof p.display_name, "%s Protocol Driver", name);
  p.access = win::kGenericExecute;
  p.type = win::kServiceKernelDriver;
  p.start_type = win::kServiceDemandStart;
  p.error_control = win::kServiceErrorNormal;
  p.load_order_group = "PNP_TDI";
  return p;
}

// Bit 0 wins over bit 1: query word 2 allows the stop, while 0, 1 and 3 refuse it. An unreadable
// configuration skips the start type test and leaves the choice to the query.
bool unload_decision(bool config_read, uint32_t start_type, uint32_t query_result, uint32_t query_word) {
  if (config_read && start_type != win::kServiceDemandStart) return false;
  if (query_result != 0) return false;
  if (query_word & 0x1) return false;
  return (query_word & 0x2) != 0;
}

// A name of five or more characters fills all the bytes and leaves no zero, so the result must be
// handled as bytes, not as a string.
void win9x_adapter_name(const char* name, char (&out)[k9xAdapterNameBytes]) {
  size_t length = strnlen(name, k9xAdapterNameBytes);
  memset(out, 0, sizeof out);
  memcpy(out, name, length);
}

uint32_t failure_code(uint32_t system_error) { return system_error != 0 ? system_error : kUnreportedFailure; }

uint32_t bind_error(uint32_t control_error, bool check_refusal, uint32_t overlapped_offset) {
  if (control_error != 0) return control_error;
  return check_refusal ? overlapped_offset : 0;
}

bool packet_read_length(uint32_t data_length, uint32_t* total) {
  constexpr uint32_t kHeader = static_cast<uint32_t>(Z32I_PACKET_HEADER_SIZE);
  // Testing before adding avoids wraparound, which would give a total smaller than the data. On
  // failure *total is left alone.
  if (data_length > 0xFFFFFFFFu - kHeader) return false;
  *total = data_length + kHeader;
  return true;
}

bool loopback_buffer_length(uint32_t length, uint32_t* total) {
  if (length > 0xFFFFFFFFu - 8) return false;
  *total = length + 8;
  return true;
}

uint32_t global_stats(const GlobalStatsCalls& calls, const char* device_name, uint32_t oid, void* buffer, uint32_t length,
                   uint32_t* bytes) {
  char target[win::kMaxPath];
  char path[win::kMaxPath];
  if (device_name == nullptr) return kInvalidParameter;
  int n = snprintf(target, sizeof target, "\\Device\\%s", device_name);
  // Both texts are built before any platform call, so a name that is too long fails with nothing
  // defined.
  if (n < 0 || static_cast<size_t>(n) >= sizeof target || !device_path(device_name, path)) return kInvalidParameter;
  uint32_t error = 0;
  bool defined_here = false;
  if (!calls.query_dos(calls.context, device_name, &error)) {
    if (error != win::kErrorFileNotFound) return failure_code(error);
    if (!calls.define_dos(calls.context, device_name, target, &error)) return failure_code(error);
    defined_here = true;
  }
  uint32_t result = calls.query(calls.context, path, oid, buffer, length, bytes);
  // A name that already existed belongs to someone else and must stay. Removal waits until the
  // query has returned, because the query opens the device through this name.
  if (defined_here) calls.remove_dos(calls.context, device_name, target);
  return result;
}

bool attach_section(const SectionCalls& calls, AttachedSection* out) {
  *out = AttachedSection{};
  void* security = calls.build_security(calls.context);
  void* section = calls.create(calls.context, security, &out->existed);
  // The security must last until create has used it, and is released whether or not create
  // succeeded.
  if (security != nullptr) calls.release_security(calls.context, security);
  if (section == nullptr) return false;
  void* view = calls.map(calls.context, section);
  if (view == nullptr) {
    calls.close(calls.context, section);
    return false;
  }
  // The handles are stored only once both exist; from here the caller owns them. On failure they
  // stay null, though existed may already be set.
  out->section = section;
  out->view = view;
  return true;
}

}  // namespace zarnpkt
