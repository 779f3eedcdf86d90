// ZARNu's clean-up decisions as plain functions: which packet driver service
// a Windows version has, when its file is no longer shared, which OEM INF
// files belong to the package, and the bounded path texts the clean-up forms.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zarnu {

constexpr size_t kPathBytes = 260;
using Path = char[kPathBytes];

constexpr char kServiceKeyPrefix[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kSharedDllsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs\\";
constexpr char kImagePathValue[] = "ImagePath";
constexpr char kProtocolComponent[] = "ZARNIMTP";
constexpr char kMiniportComponent[] = "ZUVOREDU";
constexpr char kLockHolder[] = "ZARNDiag";
constexpr uint32_t kWriteLockTimeoutMs = 10000;
constexpr char kOemInfPattern[] = "\\oem*.inf";
constexpr char kInfSubdirectory[] = "\\inf";
constexpr char kManufacturerSection[] = "MANUF";
constexpr char kPrecompiledExtension[] = ".PNF";
constexpr char kKeldaService[] = "KELDA";
constexpr char kKeldaDevice[] = "\\\\.\\KELDA";
constexpr char kKeldaFile[] = "\\kelda.sys";

// The packet driver's service for a system major version: "ZARNPKT4" (4),
// "ZARNPKT5" (5), none (nullptr) for any other.
const char* packet_driver_service(unsigned major);
// Its service key under HKEY_LOCAL_MACHINE: the prefix and the name (the
// prefix alone for another version).
void packet_driver_key(unsigned major, Path& out);
// The SharedDLLs value that counts the driver file: the ImagePath text from
// its fifth character on. A text of fewer than five characters names the
// key's default value (the empty name).
const char* shared_count_name(const char* image_path, size_t capacity);
// The service may go when nobody else counts on its file: no count, 0 or 1.
bool count_allows_removal(bool present, uint32_t count);
// What reading the count gave: no such value, the value's bytes (it has at
// most four, of whatever registry type), or nothing usable (a longer value,
// any other failure).
enum class CountRead { kMissing, kRead, kUnreadable };
// The count a read value holds: its first four bytes, little-endian, as a
// 32-bit variable receives them; fewer bytes leave the rest zero.
uint32_t shared_count_value(const uint8_t* bytes, size_t size);
// Whether the service may go after that read: a missing value counts as 0, a
// count that cannot be read keeps the service.
bool shared_count_allows_removal(CountRead read, const uint8_t* bytes, size_t size);

// The INF classes searched, with their class GUIDs, and the text each must
// name in the second field of a line of its "MANUF" section (a case-sensitive
// substring).
constexpr char kClassGuidNet[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char kClassGuidNetTrans[] = "{4D36E975-E325-11CE-BFC1-08002BE10318}";
struct InfOwnership {
  const char* inf_class;
  const char* class_guid;
  const char* text;
};
extern const InfOwnership kInfOwnership[2];
bool field_names(const char* field, const char* text);
// Whether a declared class text (a class name or a class GUID) is the one
// asked for: compared as SetupAPI compares them, without regard to case.
bool inf_class_is(const char* declared, const char* wanted);
// Whether an INF's [Version] section declares `ownership`'s class, as
// SetupOpenInfFileA with a class decides it: by its Class value when it has
// one (nullptr or empty: none), else by its ClassGUID value.
bool inf_declares_class(const char* class_name, const char* class_guid, const InfOwnership& ownership);

// `directory` + `separator` + `name`, when it fits in 260 characters with the zero.
bool join_path(Path& out, const char* directory, const char* separator, const char* name);
// An INF's precompiled companion: its name up to the last '.' followed by ".PNF".
bool precompiled_name(Path& out, const char* inf_name);
// kelda.sys in the directory the caller's 256-byte area names. False (and
// nothing formed) when the area holds no text that ends within it or the
// path would not fit.
bool kelda_source_path(Path& out, const char* area);

}  // namespace zarnu
