/*
 * Decides what the clean-up may remove, working only on the strings and bytes it is given. One
 * group names the packet driver's service and judges its shared count, another matches INF files
 * by class and component, and the rest build paths. A count that could not be read forbids
 * removal, and a path that does not fit comes back empty with false.
 */
#include "cleanup_rules.h"

#include <string.h>

#include "pci_identity.h"

namespace zarnu {

const InfOwnership kInfOwnership[2] = {{"Net", kClassGuidNet, kMiniportComponent},
                                       {"NetTrans", kClassGuidNetTrans, kProtocolComponent}};

const char* packet_driver_service(unsigned major) {
  switch (major) {
    case 4:
      return "ZARNPKT4";
    case 5:
      return "ZARNPKT5";
    default:
      return nullptr;
  }
}

void packet_driver_key(unsigned major, Path& out) {
  const char* name = packet_driver_service(major);
  if (!join_path(out, kServiceKeyPrefix, "", name != nullptr ? name : "")) out[0] = 0;
}

const char* shared_count_name(const char* image_path, size_t capacity) {
  // Five is the least that leaves a character after the four skipped; `capacity` bounds the scan
  // if the zero is missing.
  if (image_path == nullptr || strnlen(image_path, capacity) < 5) return "";
  return image_path + 4;
}

bool count_allows_removal(bool present, uint32_t count) { return !present || count <= 1; }

uint32_t shared_count_value(const uint8_t* bytes, size_t size) {
  uint32_t count = 0;
  // The lowest byte comes first: 02 00 00 00 is 2. Bytes beyond a short value count as 0.
  for (size_t i = 0; i < size && i < 4 && bytes != nullptr; ++i) count |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return count;
}

bool shared_count_allows_removal(CountRead read, const uint8_t* bytes, size_t size) {
  switch (read) {
    case CountRead::kMissing:
      return count_allows_removal(false, 0);
    case CountRead::kRead:
      // A value longer than a DWORD is refused rather than judged by its first four bytes.
      return size <= 4 && count_allows_removal(true, shared_count_value(bytes, size));
    default:
      return false;
  }
}

bool field_names(const char* field, const char* text) { return field != nullptr && strstr(field, text) != nullptr; }

bool inf_class_is(const char* declared, const char* wanted) {
  if (declared == nullptr || wanted == nullptr) return false;
  for (; *declared != 0 && *wanted != 0; ++declared, ++wanted) {
    char a = *declared, b = *wanted;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  // True only when both texts ended together, so "Net" does not match "NetTrans".
  return *declared == *wanted;
}

bool inf_declares_class(const char* class_name, const char* class_guid, const InfOwnership& ownership) {
  // A class name that is present decides alone; the GUID is consulted only without one.
  if (class_name != nullptr && *class_name != 0) return inf_class_is(class_name, ownership.inf_class);
  return inf_class_is(class_guid, ownership.class_guid);
}

bool join_path(Path& out, const char* directory, const char* separator, const char* name) {
  const size_t a = strnlen(directory, kPathBytes), b = strnlen(separator, kPathBytes), c = strnlen(name, kPathBytes);
  // Equality is refused too, because the terminating zero needs the last byte.
  if (a + b + c >= kPathBytes) {
    out[0] = 0;
    return false;
  }
  memcpy(out, directory, a);
  memcpy(out + a, separator, b);
  memcpy(out + a + b, name, c);
  out[a + b + c] = 0;
  return true;
}

bool precompiled_name(Path& out, const char* inf_name) {
  const size_t n = strnlen(inf_name, kPathBytes);
  size_t stem = n;
  // Searches from the end, so "a.b.inf" keeps "a.b"; a name without a dot keeps all of itself.
  for (size_t i = n; i > 0; --i) {
    if (inf_name[i - 1] == '.') {
      stem = i - 1;
      break;
    }
  }
  if (stem + sizeof kPrecompiledExtension > kPathBytes) {
    out[0] = 0;
    return false;
  }
  memcpy(out, inf_name, stem);
  memcpy(out + stem, kPrecompiledExtension, sizeof kPrecompiledExtension);
  return true;
}

bool kelda_source_path(Path& out, const char* area) {
  const size_t n = strnlen(area, kCallerAreaBytes);
  if (n == kCallerAreaBytes) {
    out[0] = 0;
    return false;
  }
  char directory[kCallerAreaBytes];
  memcpy(directory, area, n + 1);
  // Nothing is put between the parts, so `area` must already end with its backslash.
  return join_path(out, directory, "", kKeldaFile);
}

}  // namespace zarnu
