/*
 * Turns version numbers, names, error codes and lengths into the answers the driver code acts on,
 * such as which driver to open, under what path, and whether it may be stopped. The functions keep
 * no state between calls, writing only to their results and the caller's buffers. Those that build
 * paths or totals return false when the result does not fit, and the output is then not to be
 * used. global_stats alone carries out a sequence of steps, through the function pointers it is
 * given.
 */
#include "decisions.h"

#include <cstdio>
#include <cstring>

#include "zarnpkt.h"

namespace zarnpkt {

bool nt_family(DWORD platform_id) { return platform_id == VER_PLATFORM_WIN32_NT; }
bool win9x_family(DWORD platform_id) { return platform_id == VER_PLATFORM_WIN32_WINDOWS; }

bool windows2000(DWORD platform_id, DWORD major) { return nt_family(platform_id) && major == 5; }

// For NT 6.0 this is true while windows2000 is false, so nt_driver_name then gives kDriverNt4.
bool nt_after_win2k(DWORD platform_id, DWORD major) { return nt_family(platform_id) && major >= 5; }

bool win9x_after_win98(DWORD platform_id, DWORD major, DWORD minor) {
  return win9x_family(platform_id) && major == 4 && minor >= 10;
}

const char* nt_driver_name(bool is_windows2000) { return is_windows2000 ? kDriverWin2k : kDriverNt4; }

bool device_path(const char* name, char (&out)[MAX_PATH]) {
  int n = snprintf(out, sizeof out, "%s%s", kDevicePrefix, name);
  // snprintf returns the length without the terminator, so it must be below the size: the
  // 4-character prefix and a 255-character name make 259 and fit in 260, one more does not.
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

// Drive and directory, as the C library's path splitting gives them: the
// drive is "X:" when the path starts so, the directory runs to the last
// backslash or slash (inclusive).
bool driver_file_path(const char* module_path, const char* base, const char* extension, char (&out)[MAX_PATH]) {
  size_t length = strnlen(module_path, MAX_PATH);
  size_t directory_end = 0;
  for (size_t i = 0; i < length; ++i) {
    // The last separator wins: "C:\x\lib.dll" gives 5 and keeps "C:\x\". With no separator,
    // "C:lib.dll" keeps "C:" and "lib.dll" keeps nothing.
    if (module_path[i] == '\\' || module_path[i] == '/') directory_end = i + 1;
  }
  if (directory_end == 0 && length >= 2 && module_path[1] == ':') directory_end = 2;
  int n = snprintf(out, sizeof out, "%.*s%s%s", static_cast<int>(directory_end), module_path, base, extension);
  return n >= 0 && static_cast<size_t>(n) < sizeof out;
}

ServiceParameters service_parameters(const char* name) {
  ServiceParameters p{};
  p.name = name;
  snprintf(p.display_name, sizeof p.display_name, "%s Protocol Driver", name);
  p.access = GENERIC_EXECUTE;
  p.type = SERVICE_KERNEL_DRIVER;
  p.start_type = SERVICE_DEMAND_START;
  p.error_control = SERVICE_ERROR_NORMAL;
  p.load_order_group = "PNP_TDI";
  return p;
}

bool unload_decision(bool config_read, DWORD start_type, DWORD query_result, DWORD query_word) {
  if (config_read && start_type != SERVICE_DEMAND_START) return false;
  if (query_result != 0) return false;
  // Bit 0 outranks bit 1: a word of 3 keeps the driver, 2 lets it stop, 0 keeps it.
  if (query_word & 0x1) return false;
  return (query_word & 0x2) != 0;
}

void win9x_adapter_name(const char* name, char (&out)[k9xAdapterNameBytes]) {
  // Stops at five bytes, so a name of five or more characters fills the buffer and leaves no
  // terminator.
  size_t length = strnlen(name, k9xAdapterNameBytes);
  memset(out, 0, sizeof out);
  memcpy(out, name, length);
}

DWORD failure_code(DWORD system_error) { return system_error != 0 ? system_error : kUnreportedFailure; }

DWORD bind_error(DWORD control_error, bool check_refusal, DWORD overlapped_offset) {
  if (control_error != 0) return control_error;
  return check_refusal ? overlapped_offset : 0;
}

bool packet_read_length(DWORD data_length, DWORD* total) {
  constexpr DWORD kHeader = static_cast<DWORD>(Z32I_PACKET_HEADER_SIZE);
  if (data_length > 0xFFFFFFFFu - kHeader) return false;
  *total = data_length + kHeader;
  return true;
}

bool loopback_buffer_length(DWORD length, DWORD* total) {
  // Compared by subtraction because the sum itself could wrap: 0xFFFFFFF7 is the largest length
  // accepted and gives 0xFFFFFFFF.
  if (length > 0xFFFFFFFFu - 8) return false;
  *total = length + 8;
  return true;
}

DWORD global_stats(const GlobalStatsCalls& calls, const char* device_name, DWORD oid, void* buffer, DWORD length,
                   DWORD* bytes) {
  constexpr DWORD kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
  char target[MAX_PATH];
  char path[MAX_PATH];
  if (device_name == nullptr) return kInvalidParameter;
  int n = snprintf(target, sizeof target, "\\Device\\%s", device_name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof target || !device_path(device_name, path)) return kInvalidParameter;
  DWORD error = 0;
  bool defined_here = false;
  if (!calls.query_dos(calls.context, device_name, &error)) {
    // Only a missing name leads to a definition; other errors end the call before anything has
    // been defined.
    if (error != kFileNotFound) return failure_code(error);
    if (!calls.define_dos(calls.context, device_name, target, &error)) return failure_code(error);
    defined_here = true;
  }
  DWORD result = calls.query(calls.context, path, oid, buffer, length, bytes);
  // A name that already existed is left alone, as others may be using it.
  if (defined_here) calls.remove_dos(calls.context, device_name, target);
  return result;
}

}  // namespace zarnpkt
