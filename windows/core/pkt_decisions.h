// The packet driver library's decisions as plain functions of plain values:
// which platform family, which driver build and names, where its file lies,
// how its service is installed, and whether it may be stopped. They build and
// run anywhere; the library feeds them what the platform reports.
#pragma once

#include <cstddef>

#include <cstdint>

#include "win_values.h"

namespace zarnpkt {

// Platform tests over (platform identifier, major, minor).
bool nt_family(uint32_t platform_id);
bool win9x_family(uint32_t platform_id);
bool windows2000(uint32_t platform_id, uint32_t major);          // NT 5.x: 2000, XP, 2003
bool nt_after_win2k(uint32_t platform_id, uint32_t major);       // NT 5.0 or later
bool win9x_after_win98(uint32_t platform_id, uint32_t major, uint32_t minor);  // 98 and Me

// Protocol driver builds.
constexpr char kDriverNt4[] = "ZARNPKT4";
constexpr char kDriverWin2k[] = "ZARNPKT5";
constexpr char kDriverVxd[] = "ZARNPKT3";
constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kSysExtension[] = ".SYS";
constexpr char kVxdExtension[] = ".VXD";

// The NT family's driver: ZARNPKT5 on Windows 2000/XP, ZARNPKT4 otherwise.
const char* nt_driver_name(bool windows2000);

// "\\.\" followed by `name`; false when it does not fit in win::kMaxPath.
bool device_path(const char* name, char (&out)[win::kMaxPath]);

// The driver file next to the library: the drive and directory of
// `module_path` joined with `base` and `extension`. False when the result
// does not fit in win::kMaxPath.
bool driver_file_path(const char* module_path, const char* base, const char* extension, char (&out)[win::kMaxPath]);

// How the library installs the driver's service when it is missing.
struct ServiceParameters {
  const char* name;
  char display_name[64];
  uint32_t access;
  uint32_t type;
  uint32_t start_type;
  uint32_t error_control;
  const char* load_order_group;
};
ServiceParameters service_parameters(const char* name);

// Whether the driver may be stopped once the last process lets the library go:
// a service whose configuration could be read and whose start type is not
// demand start stays; otherwise the driver's unload query word decides (bit 0
// set: stays; else bit 1: may stop), and a failed query means it stays.
bool unload_decision(bool config_read, uint32_t start_type, uint32_t query_result, uint32_t query_word);

// Adapter names on the 9x family travel as exactly five bytes (four
// characters and their zero): the name's first five bytes, zero-padded when
// it is shorter, so a short name is never read past its end.
constexpr size_t k9xAdapterNameBytes = 5;
void win9x_adapter_name(const char* name, char (&out)[k9xAdapterNameBytes]);

// The error to report for a platform call that failed: the system's error,
// or, when the system reported none (GetLastError() 0, as a failed
// CreateEventA may leave it), ERROR_NOT_ENOUGH_MEMORY, so that a failure is
// never taken for success.
constexpr uint32_t kUnreportedFailure = win::kErrorNotEnoughMemory;
uint32_t failure_code(uint32_t system_error);

// The outcome of a bind control: the control's own error, else, on the 9x
// family, the driver's refusal written into the OVERLAPPED's Offset (any
// nonzero value), else 0.
uint32_t bind_error(uint32_t control_error, bool check_refusal, uint32_t overlapped_offset);

// A read transfers the packet header and DataLength bytes; false when that
// total does not fit in 32 bits.
bool packet_read_length(uint32_t data_length, uint32_t* total);
// The loopback option buffer: 8 bytes and `length`; false when that overflows.
bool loopback_buffer_length(uint32_t length, uint32_t* total);

// The miniport's global statistics through its DOS name. The steps are kept
// here, over the platform calls they make, so that every path can be walked
// without a machine: a DOS name that this call had to define is removed
// again on every path after the definition, success or failure.
struct GlobalStatsCalls {
  void* context;
  // QueryDosDeviceA: true if the name exists; else the system error.
  bool (*query_dos)(void* context, const char* name, uint32_t* error);
  // DefineDosDeviceA(DDD_RAW_TARGET_PATH): true if defined; else the system error.
  bool (*define_dos)(void* context, const char* name, const char* target, uint32_t* error);
  // DefineDosDeviceA(... | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE).
  void (*remove_dos)(void* context, const char* name, const char* target);
  // Opens `path` and sends IOCTL_NDIS_QUERY_GLOBAL_STATS: 0 or the system error.
  uint32_t (*query)(void* context, const char* path, uint32_t oid, void* buffer, uint32_t length, uint32_t* bytes);
};
constexpr uint32_t kInvalidParameter = win::kErrorInvalidParameter;
uint32_t global_stats(const GlobalStatsCalls& calls, const char* device_name, uint32_t oid, void* buffer,
                      uint32_t length, uint32_t* bytes);

// Attaching the section that every process of the library shares, over the
// platform calls it makes. The section is made with its own security when
// that can be built and with the default security when it cannot; the
// security is released once the section exists or failed; a section that
// cannot be mapped is closed again.
struct SectionCalls {
  void* context;
  // The section's security, or null when it cannot be built.
  void* (*build_security)(void* context);
  void (*release_security)(void* context, void* security);
  // CreateFileMappingA of the named section with `security` (null: the
  // default); null on failure. `existed`: the section was there before.
  void* (*create)(void* context, void* security, bool* existed);
  void* (*map)(void* context, void* section);  // null on failure
  void (*close)(void* context, void* section);
};
struct AttachedSection {
  void* section = nullptr;
  void* view = nullptr;
  bool existed = false;  // another process made it: its contents stand
};
bool attach_section(const SectionCalls& calls, AttachedSection* out);

}  // namespace zarnpkt
