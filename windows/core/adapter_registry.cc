/*
 * Fills a Z32I_ADAPTER_RECORD from one adapter's registry subkey. An index is first turned into a
 * subkey name, and from there both entry points share lookup_by_subkey, which opens the keys,
 * hands over to the reader for the layout and closes them again. Each reader settles the texts
 * first, then the identifiers, and finally OpenStatus, because the open needs the finished
 * AdapterName. VendorId and DeviceId both being 0 means "not found yet": they are cleared before a
 * reader runs, and each further source is tried only while that holds.
 */
#include "adapter_registry.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace zarnpkt {
namespace {

char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// 99 lies above every base up to 36, so a character that is no digit ends the loop in strtol32
// without a separate test.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = upper_char(c);
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// An upper-case copy of a value (values are at most 259 characters).
void upper_copy(const char* from, char (&to)[Z32I_REGISTRY_TEXT]) {
  size_t i = 0;
  for (; from[i] != 0 && i + 1 < sizeof to; ++i) to[i] = upper_char(from[i]);
  to[i] = 0;
}

// The name the NT family opens an adapter by: "\Device\" and AdapterName.
constexpr char kDevicePrefixNt[] = "\\Device\\";
// The prefix's sizeof counts its own zero, so the field holds 9 + 260 bytes, while the longest
// name needs 8 + 259 + 1. An AdapterName therefore always fits whole.
struct OpenName {
  char text[sizeof kDevicePrefixNt + Z32I_REGISTRY_TEXT];
};
OpenName nt_open_name(const char* adapter_name) {
  OpenName name;
  snprintf(name.text, sizeof name.text, "%s%s", kDevicePrefixNt, adapter_name);
  return name;
}

// The first of `names` present as text, else "Unknown".
void text_or_unknown(const RegistryCalls& calls, void* key, std::initializer_list<const char*> names,
                     char (&out)[Z32I_REGISTRY_TEXT]) {
  // A value that is present but empty counts as found, so "Unknown" appears only when none of the
  // names can be read as text.
  for (const char* name : names) {
    if (read_text(calls, key, name, out)) return;
  }
  copy_text(out, kUnknown);
}

// On 9x the subkey name is itself the adapter's name, already stored by lookup_by_subkey, and
// adapters are opened by it without the "\Device\" prefix.
void lookup_9x(const RegistryCalls& calls, void* subkey, const char* name, Z32I_ADAPTER_RECORD* record) {
  text_or_unknown(calls, subkey, {"DriverDesc", "DeviceDesc"}, record->Description);
  char work[Z32I_REGISTRY_TEXT] = "";
  if (read_text(calls, subkey, "MatchingDeviceId", work)) parse_pnp_ids(work, &record->VendorId, &record->DeviceId);
  if (record->VendorId == 0 && record->DeviceId == 0) {
    void* ndi = nullptr;
    if (calls.open_key(calls.context, subkey, "Ndi", &ndi) == win::kErrorSuccess) {
      if (read_text(calls, ndi, "DeviceId", work)) parse_pnp_ids(work, &record->VendorId, &record->DeviceId);
      calls.close_key(calls.context, ndi);
    }
  }
  if (record->VendorId == 0 && record->DeviceId == 0) {
    uint32_t vendor = 0;
    // `work` holds the last text that was read: Ndi's DeviceId if there was one, otherwise
    // MatchingDeviceId, since a failed read_text leaves it alone.
    if (contains_upper(work, kIntermediateMarker)) {
      record->VendorId = TORVIN_VENDOR_ID;
      record->DeviceId = 0;
    } else if (calls.query_vendor(calls.context, record->AdapterName, &vendor)) {
      // Only the vendor can be learned this way, so DeviceId stays 0. The low 16 bits are kept:
      // 0x00001234 gives 0x1234.
      record->VendorId = static_cast<uint16_t>(vendor);
    }
  }
  record->OpenStatus = calls.open_status(calls.context, record->AdapterName);
  build_title(name, record->Description, record->Title);
}

void lookup_nt4(const RegistryCalls& calls, void* subkey, const char* name, Z32I_ADAPTER_RECORD* record) {
  text_or_unknown(calls, subkey, {"ServiceName"}, record->AdapterName);
  text_or_unknown(calls, subkey, {"Description"}, record->Description);
  if (!read_text(calls, subkey, "Title", record->Title)) build_title(name, record->Description, record->Title);
  const OpenName open_name = nt_open_name(record->AdapterName);
  char work[Z32I_REGISTRY_TEXT];
  // Read again instead of using record->Description, which may hold the substitute "Unknown".
  if (read_text(calls, subkey, "Description", work)) {
    uint16_t bus = 0, slot = 0, vendor = 0, device = 0;
    parse_bus_slot(work, &bus, &slot);
    if (calls.query_slot(calls.context, open_name.text, bus, slot, &vendor, &device)) {
      record->VendorId = vendor;
      record->DeviceId = device;
    }
  }
  uint32_t ids = 0;
  if (record->VendorId == 0 && record->DeviceId == 0 &&
      calls.query_global_ids(calls.context, record->AdapterName, &ids)) {
    // The vendor is in the low half and the device in the high half: 0x56781234 gives vendor
    // 0x1234 and device 0x5678.
    record->VendorId = static_cast<uint16_t>(ids);
    record->DeviceId = static_cast<uint16_t>(ids >> 16);
  }
  record->OpenStatus = calls.open_status(calls.context, open_name.text);
}

void lookup_win2000(const RegistryCalls& calls, void* subkey, const char* name, Z32I_ADAPTER_RECORD* record) {
  text_or_unknown(calls, subkey, {"NetCfgInstanceID"}, record->AdapterName);
  text_or_unknown(calls, subkey, {"DriverDesc", "Description"}, record->Description);
  build_title(name, record->Description, record->Title);
  char work[Z32I_REGISTRY_TEXT] = "";
  bool open = false;
  // An open is tried only for an adapter with "VEN_" in its identifier or with the intermediate
  // miniport's marker. Any other gets ERROR_ACCESS_DENIED as its status without being opened.
  if (read_text(calls, subkey, "MatchingDeviceId", work))
    open = parse_pnp_ids(work, &record->VendorId, &record->DeviceId);
  if (record->VendorId == 0 && record->DeviceId == 0 && contains_upper(work, kIntermediateMarker)) {
    open = true;
    record->VendorId = TORVIN_VENDOR_ID;
    record->DeviceId = 0;
  }
  record->OpenStatus =
      open ? calls.open_status(calls.context, nt_open_name(record->AdapterName).text) : win::kErrorAccessDenied;
}

// The record of an adapter whose subkey does not open.
void fallback(RegistryLayout layout, const char* name, Z32I_ADAPTER_RECORD* record) {
  // On 9x AdapterName already holds the subkey name and stays valid. On the other layouts the real
  // name is stored inside the subkey that could not be opened.
  if (layout != RegistryLayout::k9x) copy_text(record->AdapterName, kUnknown);
  copy_text(record->Description, kUnknown);
  build_title(name, record->Description, record->Title);
}

}  // namespace

const char* net_card_registry_path(bool nt, bool win9x, bool windows2000) {
  if (nt) return windows2000 ? kNetKeyWin2000 : kNetKeyNt4;
  return win9x ? kNetKey9x : kUnknown;
}

RegistryLayout registry_layout(bool win9x, bool nt, uint32_t major) {
  // The flag decides before the version number, because Windows 9x also reports major version 4.
  if (win9x) return RegistryLayout::k9x;
  if (!nt) return RegistryLayout::kNone;
  if (major == 3 || major == 4) return RegistryLayout::kNt4;
  if (major == 5) return RegistryLayout::kWin2000;
  return RegistryLayout::kNone;
}

int32_t strtol32(const char* text, const char** end, int base) {
  const char* p = text;
  while (blank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // "0x" is skipped only when a hexadecimal digit follows. For "0xZ" the number is the single "0"
  // and `end` points at the "x".
  if (base == 16 && p[0] == '0' && upper_char(p[1]) == 'X' && digit_value(p[2]) < 16) p += 2;
  const char* digits = p;
  // The negative range reaches one further than the positive one, so the magnitude 0x80000000 is
  // allowed only after a minus sign.
  const uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t value = 0;
  for (; digit_value(*p) < base; ++p) {
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(*p));
    // Holding the value at limit + 1 keeps the next multiplication well inside 64 bits however
    // many digits follow, and still marks the overflow for the clamp after the loop.
    if (value > limit) value = limit + 1;  // saturates below; keeps reading the digits
  }
  if (end != nullptr) *end = p == digits ? text : p;
  if (p == digits) return 0;
  if (value > limit) value = limit;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

// For "PCI\VEN_1234&DEV_5678" the vendor is 0x1234, and the search for "DEV_" starts where that
// number ended, so one standing before "VEN_" is not seen. Longer numbers keep their low 16 bits:
// "VEN_12345678" gives 0x5678.
bool parse_pnp_ids(const char* text, uint16_t* vendor, uint16_t* device) {
  char upper[Z32I_REGISTRY_TEXT];
  upper_copy(text, upper);
  const char* ven = strstr(upper, "VEN_");
  if (ven == nullptr) return false;
  const char* end = nullptr;
  *vendor = static_cast<uint16_t>(static_cast<uint32_t>(strtol32(ven + 4, &end, 16)));
  if (const char* dev = strstr(end, "DEV_"))
    *device = static_cast<uint16_t>(static_cast<uint32_t>(strtol32(dev + 4, nullptr, 16)));
  return true;
}

// "[Bus 0 Slot 13]" becomes "[BUS 0 SLOT 13]"; strtol32 skips the blank before each number, giving
// bus 0 and slot 13.
bool parse_bus_slot(const char* description, uint16_t* bus, uint16_t* slot) {
  *bus = 0;
  *slot = 0;
  char upper[Z32I_REGISTRY_TEXT];
  upper_copy(description, upper);
  const char* at = strstr(upper, "[BUS");
  if (at == nullptr) return false;
  const char* end = nullptr;
  *bus = static_cast<uint16_t>(static_cast<uint32_t>(strtol32(at + 4, &end, 10)));
  if (const char* s = strstr(end, "SLOT"))
    *slot = static_cast<uint16_t>(static_cast<uint32_t>(strtol32(s + 4, nullptr, 10)));
  return true;
}

bool contains_upper(const char* text, const char* upper_needle) {
  char upper[Z32I_REGISTRY_TEXT];
  upper_copy(text, upper);
  return strstr(upper, upper_needle) != nullptr;
}

bool copy_text(char (&to)[Z32I_REGISTRY_TEXT], const char* from) {
  // A result of 260 means no terminator within the field's size: 259 characters are kept and the
  // answer is false. A text of exactly 259 fits whole.
  const size_t n = strnlen(from, sizeof to);
  const size_t kept = n < sizeof to ? n : sizeof to - 1;
  memmove(to, from, kept);  // `from` may be the field itself
  to[kept] = 0;
  return kept == n;
}

void build_title(const char* subkey, const char* description, char (&title)[Z32I_REGISTRY_TEXT]) {
  // "[%d] %s", cut to the field. The description may be the record's own.
  char text[Z32I_REGISTRY_TEXT];
  const int n = snprintf(text, sizeof text, "[%d] ", static_cast<int>(strtol32(subkey, nullptr, 10)));
  const size_t prefix = n > 0 ? static_cast<size_t>(n) : 0;
  // One byte is set aside for the zero. Subkey "0003" gives the prefix "[3] ", which leaves 260 -
  // 1 - 4 = 255 characters for the description.
  const size_t room = sizeof text - 1 - prefix;
  const size_t length = strnlen(description, room);
  memcpy(text + prefix, description, length);
  text[prefix + length] = 0;
  memcpy(title, text, prefix + length + 1);
}

bool read_text(const RegistryCalls& calls, void* key, const char* name, char (&out)[Z32I_REGISTRY_TEXT]) {
  char data[Z32I_REGISTRY_TEXT];
  uint32_t type = 0, size = sizeof data;
  if (calls.query_value(calls.context, key, name, &type, data, &size) != win::kErrorSuccess) return false;
  // The size must be checked before data[size - 1] is looked at below, as a larger one would index
  // past the buffer.
  if (type != win::kRegSz || size > sizeof data) return false;
  // A value stored without its zero is accepted when the zero still fits.
  if (size == 0 || data[size - 1] != 0) {
    // All 260 bytes are taken and none is a zero, so there is no room to add one and the value is
    // refused.
    if (size == sizeof data) return false;
    data[size] = 0;
  }
  copy_text(out, data);
  return true;
}

uint32_t lookup_by_subkey(const RegistryCalls& calls, RegistryLayout layout, const char* key_path, const char* subkey,
                          Z32I_ADAPTER_RECORD* record) {
  if (record == nullptr || subkey == nullptr) return win::kErrorInvalidParameter;
  // The caller's name is kept apart: it may be the record's own AdapterName.
  char name[Z32I_REGISTRY_TEXT];
  const bool whole = copy_text(name, subkey);
  copy_text(record->AdapterName, name);
  if (layout == RegistryLayout::kNone) return win::kErrorCallNotImplemented;
  record->VendorId = 0;
  record->DeviceId = 0;
  void* adapters = nullptr;
  uint32_t error = calls.open_key(calls.context, nullptr, key_path, &adapters);
  if (error != win::kErrorSuccess) return error;
  // A name too long for any registry key cannot name one: it is not opened cut short.
  void* key = nullptr;
  // A subkey that cannot be opened still counts as success: the caller gets a record with
  // "Unknown" texts and identifiers of 0.
  if (!whole || calls.open_key(calls.context, adapters, name, &key) != win::kErrorSuccess) {
    fallback(layout, name, record);
    calls.close_key(calls.context, adapters);
    return win::kErrorSuccess;
  }
  switch (layout) {
    case RegistryLayout::k9x:
      lookup_9x(calls, key, name, record);
      break;
    case RegistryLayout::kNt4:
      lookup_nt4(calls, key, name, record);
      break;
    case RegistryLayout::kWin2000:
      lookup_win2000(calls, key, name, record);
      break;
    case RegistryLayout::kNone:
      break;
  }
  calls.close_key(calls.context, key);
  calls.close_key(calls.context, adapters);
  return win::kErrorSuccess;
}

uint32_t lookup_by_index(const RegistryCalls& calls, RegistryLayout layout, const char* key_path, uint32_t index,
                         Z32I_ADAPTER_RECORD* record) {
  void* adapters = nullptr;
  uint32_t error = calls.open_key(calls.context, nullptr, key_path, &adapters);
  if (error != win::kErrorSuccess) return error;
  char name[kSubkeyNameBuffer] = "";
  error = calls.enum_key(calls.context, adapters, index, name, sizeof name);
  // Closed before the result is checked, so that no path leaks it; lookup_by_subkey opens the key
  // again for itself.
  calls.close_key(calls.context, adapters);
  if (error != win::kErrorSuccess) return error;
  return lookup_by_subkey(calls, layout, key_path, name, record);
}

}  // namespace zarnpkt
