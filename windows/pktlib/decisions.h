// The packet driver library's decisions as plain functions of plain values:
// which platform family, which driver build and names, where its file lies,
// how its service is installed, and whether it may be stopped. They build and
// run anywhere; the library feeds them what the platform reports.
#pragma once

#include <cstddef>

#include "win32.h"

namespace zarnpkt {

// Platform tests over (platform identifier, major, minor).
bool nt_family(DWORD platform_id);
bool win9x_family(DWORD platform_id);
bool windows2000(DWORD platform_id, DWORD major);          // NT 5.x: 2000, XP, 2003
bool nt_after_win2k(DWORD platform_id, DWORD major);       // NT 5.0 or later
bool win9x_after_win98(DWORD platform_id, DWORD major, DWORD minor);  // 98 and Me

// Protocol driver builds.
constexpr char kDriverNt4[] = "ZARNPKT4";
constexpr char kDriverWin2k[] = "ZARNPKT5";
constexpr char kDriverVxd[] = "ZARNPKT3";
constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kSysExtension[] = ".SYS";
constexpr char kVxdExtension[] = ".VXD";

// The NT family's driver: ZARNPKT5 on Windows 2000/XP, ZARNPKT4 otherwise.
const char* nt_driver_name(bool windows2000);

// "\\.\" followed by `name`; false when it does not fit in MAX_PATH.
bool device_path(const char* name, char (&out)[MAX_PATH]);

// The driver file next to the library: the drive and directory of
// `module_path` joined with `base` and `extension`. False when the result
// does not fit in MAX_PATH.
bool driver_file_path(const char* module_path, const char* base, const char* extension, char (&out)[MAX_PATH]);

// How the library installs the driver's service when it is missing.
struct ServiceParameters {
  const char* name;
  char display_name[64];
  DWORD access;
  DWORD type;
  DWORD start_type;
  DWORD error_control;
  const char* load_order_group;
};
ServiceParameters service_parameters(const char* name);

// Whether the driver may be stopped once the last process lets the library go:
// a service whose configuration could be read and whose start type is not
// demand start stays; otherwise the driver's unload query word decides (bit 0
// set: stays; else bit 1: may stop), and a failed query means it stays.
bool unload_decision(bool config_read, DWORD start_type, DWORD query_result, DWORD query_word);

// Adapter names on the 9x family travel as exactly five bytes (four
// characters and their zero): the name's first five bytes, zero-padded when
// it is shorter, so a short name is never read past its end.
constexpr size_t k9xAdapterNameBytes = 5;
void win9x_adapter_name(const char* name, char (&out)[k9xAdapterNameBytes]);

// The error to report for a platform call that failed: the system's error,
// or, when the system reported none (GetLastError() 0, as a failed
// CreateEventA may leave it), ERROR_NOT_ENOUGH_MEMORY, so that a failure is
// never taken for success.
constexpr DWORD kUnreportedFailure = 8;  // ERROR_NOT_ENOUGH_MEMORY
DWORD failure_code(DWORD system_error);

// The outcome of a bind control: the control's own error, else, on the 9x
// family, the driver's refusal written into the OVERLAPPED's Offset (any
// nonzero value), else 0.
DWORD bind_error(DWORD control_error, bool check_refusal, DWORD overlapped_offset);

// A read transfers the packet header and DataLength bytes; false when that
// total does not fit in 32 bits.
bool packet_read_length(DWORD data_length, DWORD* total);
// The loopback option buffer: 8 bytes and `length`; false when that overflows.
bool loopback_buffer_length(DWORD length, DWORD* total);

// The miniport's global statistics through its DOS name. The steps are kept
// here, over the platform calls they make, so that every path can be walked
// without a machine: a DOS name that this call had to define is removed
// again on every path after the definition, success or failure.
struct GlobalStatsCalls {
  void* context;
  // QueryDosDeviceA: true if the name exists; else the system error.
  bool (*query_dos)(void* context, const char* name, DWORD* error);
  // DefineDosDeviceA(DDD_RAW_TARGET_PATH): true if defined; else the system error.
  bool (*define_dos)(void* context, const char* name, const char* target, DWORD* error);
  // DefineDosDeviceA(... | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE).
  void (*remove_dos)(void* context, const char* name, const char* target);
  // Opens `path` and sends IOCTL_NDIS_QUERY_GLOBAL_STATS: 0 or the system error.
  DWORD (*query)(void* context, const char* path, DWORD oid, void* buffer, DWORD length, DWORD* bytes);
};
constexpr DWORD kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
DWORD global_stats(const GlobalStatsCalls& calls, const char* device_name, DWORD oid, void* buffer, DWORD length,
                   DWORD* bytes);

}  // namespace zarnpkt
