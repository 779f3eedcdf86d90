// Security descriptors, SIDs and ACLs, laid out as on Windows as far as the
// callers can see: a SID is revision 1, the sub-authority count, the 6-byte
// authority and 32-bit sub-authorities; an ACL is its 8-byte header followed
// by ACEs. A descriptor keeps its revision, control bits, a marker and the
// DACL pointer within the 20 bytes a caller allocates for one.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace simwin::detail {
namespace {

// Builds and checks security structures directly in byte buffers, mostly ones the caller supplies.
// Fields are read and written through load and store at fixed offsets, and each later call checks
// what an earlier one wrote: a descriptor has to be initialized before its DACL is set, and an ACL
// before an ACE is added. A SID from AllocateAndInitializeSid is the one thing allocated here, and
// FreeSid releases it.
constexpr uint32_t kDescriptorMarker = 0x44534d53;  // "SMSD"
constexpr WORD kDaclPresent = 0x0004;
constexpr WORD kDaclDefaulted = 0x0008;
constexpr BYTE kAccessAllowedAceType = 0;
constexpr DWORD kAclRevisionDs = 4;
constexpr BYTE kMaxSubAuthorities = 15;

// Byte layout of our descriptor inside the caller's buffer.
constexpr size_t kRevisionAt = 0, kControlAt = 2, kMarkerAt = 4, kDaclAt = 8;
// With 8-byte pointers the DACL pointer ends at 8 + 8 = 16, within the 20 bytes.
static_assert(kDaclAt + sizeof(void*) <= SECURITY_DESCRIPTOR_MIN_LENGTH);

// Copies with memcpy because a field may sit at an address not aligned for its type, where a cast
// pointer would be undefined behaviour.
template <typename T>
T load(const void* base, size_t at) {
  T value;
  std::memcpy(&value, static_cast<const BYTE*>(base) + at, sizeof value);
  return value;
}

template <typename T>
void store(void* base, size_t at, T value) {
  std::memcpy(static_cast<BYTE*>(base) + at, &value, sizeof value);
}

bool fail_security() { return current_shared().fail_security; }

bool valid_sid(PSID sid) {
  // Null is tested first since the other tests read through the pointer. The count limit also
  // bounds sid_length at 8 + 4 * 15 = 68 bytes.
  return sid != nullptr && load<BYTE>(sid, 0) == 1 && load<BYTE>(sid, 1) <= kMaxSubAuthorities;
}

// Expects a SID that has passed valid_sid. Two sub-authorities give 8 + 4 * 2 = 16 bytes.
DWORD sid_length(PSID sid) { return 8 + 4 * static_cast<DWORD>(load<BYTE>(sid, 1)); }

}  // namespace
}  // namespace simwin::detail

using namespace simwin::detail;

extern "C" {

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (fail_security()) {
    set_error(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (revision != SECURITY_DESCRIPTOR_REVISION) {
    set_error(kErrorUnknownRevision);
    return FALSE;
  }
  if (descriptor == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Clears the control bits and the DACL pointer, so a new descriptor has no DACL. The caller's
  // buffer must hold at least this many bytes.
  std::memset(descriptor, 0, SECURITY_DESCRIPTOR_MIN_LENGTH);
  store<BYTE>(descriptor, kRevisionAt, static_cast<BYTE>(revision));
  store<uint32_t>(descriptor, kMarkerAt, kDescriptorMarker);
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted) {
  if (descriptor == nullptr || load<BYTE>(descriptor, kRevisionAt) != SECURITY_DESCRIPTOR_REVISION ||
      load<uint32_t>(descriptor, kMarkerAt) != kDescriptorMarker) {
    set_error(kErrorInvalidSecurityDescr);
    return FALSE;
  }
  // Both DACL bits are dropped first, so that a second call replaces the earlier setting instead
  // of adding to it.
  WORD control = load<WORD>(descriptor, kControlAt) & static_cast<WORD>(~(kDaclPresent | kDaclDefaulted));
  if (present) {
    control |= kDaclPresent;
    if (defaulted) control |= kDaclDefaulted;
  }
  store<WORD>(descriptor, kControlAt, control);
  // Only the pointer is kept, so the ACL must outlive the descriptor. A null ACL with present set
  // is stored as a DACL that is present but null.
  store<PACL>(descriptor, kDaclAt, present ? acl : nullptr);
  return TRUE;
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                     DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                     PSID* sid) {
  if (fail_security()) {
    set_error(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Eight is the number of sub-authority parameters; a larger count would read past the end of
  // subs.
  if (authority == nullptr || sid == nullptr || count > 8) {
    set_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  auto* bytes = static_cast<BYTE*>(std::calloc(1, 8 + 4 * static_cast<size_t>(count)));
  if (bytes == nullptr) {
    set_error(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bytes[0] = 1;
  bytes[1] = count;
  std::memcpy(bytes + 2, authority->Value, 6);
  // Parameters from position count onwards are ignored.
  for (BYTE i = 0; i < count; ++i) store<DWORD>(bytes, 8 + 4 * static_cast<size_t>(i), subs[i]);
  *sid = bytes;
  return TRUE;
}

LPVOID WINAPI FreeSid(PSID sid) {
  // The SID must come from AllocateAndInitializeSid, which uses calloc. Null is accepted, as free
  // does nothing with it.
  std::free(sid);
  return nullptr;
}

DWORD WINAPI GetLengthSid(PSID sid) { return valid_sid(sid) ? sid_length(sid) : 0; }

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (revision != ACL_REVISION && revision != kAclRevisionDs) {
    set_error(kErrorUnknownRevision);
    return FALSE;
  }
  // The upper limit comes from AclSize being a 16-bit field.
  if (acl == nullptr || length < sizeof(ACL) || length > 0xFFFF) {
    set_error(length < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ACL header{};
  header.AclRevision = static_cast<BYTE>(revision);
  // A length of 30 is stored as 28.
  header.AclSize = static_cast<WORD>(length & ~3u);  // whole DWORDs, as Windows keeps it
  std::memcpy(acl, &header, sizeof header);
  return TRUE;
}

BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD revision, DWORD access, PSID sid) {
  if (acl == nullptr) {
    set_error(kErrorInvalidAcl);
    return FALSE;
  }
  ACL header;
  std::memcpy(&header, acl, sizeof header);
  if ((header.AclRevision != ACL_REVISION && header.AclRevision != kAclRevisionDs) || header.AclSize < sizeof(ACL)) {
    set_error(kErrorInvalidAcl);
    return FALSE;
  }
  if (revision != ACL_REVISION && revision != kAclRevisionDs) {
    set_error(kErrorUnknownRevision);
    return FALSE;
  }
  if (!valid_sid(sid)) {
    set_error(kErrorInvalidSid);
    return FALSE;
  }
  // Walk the ACEs already there to find the first free byte.
  size_t used = sizeof(ACL);
  for (WORD i = 0; i < header.AceCount; ++i) {
    // The 4-byte ACE header has to lie within the ACL before its size field is read.
    if (used + 4 > header.AclSize) {
      set_error(kErrorInvalidAcl);
      return FALSE;
    }
    WORD ace_size = load<WORD>(acl, used + 2);
    // A size below 4 cannot hold the header, and a size of 0 would leave the walk standing still.
    if (ace_size < 4) {
      set_error(kErrorInvalidAcl);
      return FALSE;
    }
    used += ace_size;
  }
  DWORD length = sid_length(sid);
  // The SID starts after the 4-byte header and the 4-byte mask, so a 16-byte SID makes a 24-byte
  // ACE. In an empty ACL of 32 bytes that fits exactly: 8 + 24.
  size_t ace_size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + length;
  if (used + ace_size > header.AclSize) {
    set_error(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* ace = reinterpret_cast<BYTE*>(acl) + used;
  store<BYTE>(ace, 0, kAccessAllowedAceType);
  store<BYTE>(ace, 1, 0);
  store<WORD>(ace, 2, static_cast<WORD>(ace_size));
  store<DWORD>(ace, 4, access);
  std::memcpy(ace + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, length);
  header.AceCount = static_cast<WORD>(header.AceCount + 1);
  // The revision is only ever raised, so adding an ACE of the lower revision does not lower the
  // ACL's.
  if (header.AclRevision < revision) header.AclRevision = static_cast<BYTE>(revision);
  // The header is written back last, after every check has passed, so a failed call leaves the ACL
  // as it was.
  std::memcpy(acl, &header, sizeof header);
  return TRUE;
}

}  // extern "C"
