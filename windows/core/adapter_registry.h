// The adapter registry enumeration as plain functions: which key holds the
// installed network adapters on each platform, how one adapter's subkey is
// read into a Z32I_ADAPTER_RECORD for each of the three layouts (9x Net
// class, NT 4 NetworkCards, Windows 2000 network class), and the text work
// on identifiers, bus/slot descriptions and titles. The registry and the
// adapter opens and queries come in through RegistryCalls, so that every
// layout and fallback can be walked over an in-memory registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win_values.h"
#include "zarnpkt_records.h"

namespace zarnpkt {

constexpr char kNetKey9x[] = "System\\CurrentControlSet\\Services\\Class\\Net";
constexpr char kNetKeyWin2000[] = "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char kNetKeyNt4[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";
constexpr char kUnknown[] = "Unknown";
constexpr char kIntermediateMarker[] = "ZUVOREDU";  // the package's intermediate miniport: no PCI identifiers
constexpr uint32_t kSubkeyNameBuffer = 16;          // the enumeration's name buffer: names of up to 15 characters

// The key of installed adapters under HKEY_LOCAL_MACHINE for a platform.
const char* net_card_registry_path(bool nt, bool win9x, bool windows2000);

// Which lookup serves a platform; kNone answers ERROR_CALL_NOT_IMPLEMENTED.
enum class RegistryLayout { kNone, k9x, kNt4, kWin2000 };
RegistryLayout registry_layout(bool win9x, bool nt, uint32_t major);

// strtol as the Windows C library has it (long is 32 bits there): leading
// blanks, a sign, "0x" for base 16, saturation at the 32-bit limits. `end`
// is where the number ended, or `text` when there was none.
int32_t strtol32(const char* text, const char** end, int base);

// Reads "VEN_xxxx" and then "DEV_xxxx" (any case) from a PnP identifier into
// the low 16 bits of *vendor and *device; true when "VEN_" was found. A part
// not found leaves its identifier as it was.
bool parse_pnp_ids(const char* text, uint16_t* vendor, uint16_t* device);

// Bus and slot from an NT 4 description ending in "[Bus n Slot m]" (any
// case); the slot is 0 without "SLOT". False, and both 0, without "[BUS".
bool parse_bus_slot(const char* description, uint16_t* bus, uint16_t* slot);

// Whether `text`, upper-cased, contains `upper_needle`.
bool contains_upper(const char* text, const char* upper_needle);

// `from` into a 260-byte field, cut to fit and always terminated. False when
// it had to be cut.
bool copy_text(char (&to)[Z32I_REGISTRY_TEXT], const char* from);

// The display title "[%d] %s" of the subkey name read as a decimal number and
// the description, cut to fit its field.
void build_title(const char* subkey, const char* description, char (&title)[Z32I_REGISTRY_TEXT]);

// The registry and the adapters, as the lookups use them. Keys are opaque;
// a null parent is HKEY_LOCAL_MACHINE. Results are system error codes.
struct RegistryCalls {
  void* context;
  // RegOpenKeyExA(parent, name, KEY_READ).
  uint32_t (*open_key)(void* context, void* parent, const char* name, void** key);
  // RegEnumKeyExA into `name` of `size` bytes (234 when the name does not fit).
  uint32_t (*enum_key)(void* context, void* key, uint32_t index, char* name, uint32_t size);
  // RegQueryValueExA into `data` of *size bytes; *size becomes the bytes read.
  uint32_t (*query_value)(void* context, void* key, const char* name, uint32_t* type, void* data, uint32_t* size);
  void (*close_key)(void* context, void* key);
  // Opens the adapter by `open_name` and closes it again: 0, or the library's
  // last error from the failed open.
  uint32_t (*open_status)(void* context, const char* open_name);
  // OID_GEN_VENDOR_ID through the adapter opened by `open_name`; false when
  // the open, the event or the request failed.
  bool (*query_vendor)(void* context, const char* open_name, uint32_t* vendor);
  // OID_Z32I_PCI_IDS_BY_SLOT through the adapter opened by `open_name`.
  bool (*query_slot)(void* context, const char* open_name, uint16_t bus, uint16_t slot, uint16_t* vendor,
                     uint16_t* device);
  // OID_NIC_PCI_IDS from the miniport's global statistics of `device_name`.
  bool (*query_global_ids)(void* context, const char* device_name, uint32_t* ids);
};

// One value as text: read with a 260-byte limit and accepted only as REG_SZ
// that ends within the limit. False (and `out` untouched) otherwise.
bool read_text(const RegistryCalls& calls, void* key, const char* name, char (&out)[Z32I_REGISTRY_TEXT]);

// The lookup of one subkey of `key_path`: 0, the error of opening the key,
// or 120 for kNone (after AdapterName has taken the subkey name).
uint32_t lookup_by_subkey(const RegistryCalls& calls, RegistryLayout layout, const char* key_path, const char* subkey,
                          Z32I_ADAPTER_RECORD* record);
// The lookup of the index-th subkey: the errors of opening and enumerating
// the key (234 for a name of 16 characters or more, 259 past the last), else
// the lookup of that subkey.
uint32_t lookup_by_index(const RegistryCalls& calls, RegistryLayout layout, const char* key_path, uint32_t index,
                         Z32I_ADAPTER_RECORD* record);

}  // namespace zarnpkt
