// What is process-wide in the library: the entry point, the section that
// every process using the library shares, the platform tests and the last
// error.
#include <cstring>
#include <new>

#include "pkt_decisions.h"
#include "library.h"

namespace zarnpkt {
namespace {

// Holds the library's process-wide state and ties each process to one named shared section.
// Loading creates or opens the section, maps it, clears it if it is new and counts the process in;
// unloading counts it out, may stop the driver, and then unmaps and closes. The platform tests
// share g_version, which a query refills, and two of them cache their answer. The last error is a
// single plain variable, so threads of one process see each other's codes.
constexpr char kSectionName[] = "SkeinGShared";

// Keeps "not asked yet" apart from "no": a query that fails or finds the other family is cached as
// 0 and not repeated.
struct Cache {
  bool filled = false;
  BOOLEAN value = 0;
};

OSVERSIONINFOA g_version{};
Cache g_nt_cache, g_9x_cache;
DWORD g_last_error = 0;
HMODULE g_module = nullptr;
HANDLE g_section = nullptr;
// Null until an attach succeeds and again after a detach; process_detach uses it to tell whether
// there is anything to undo.
Z32I_SHARED_STATE* g_view = nullptr;

// Security for the section: read and write for the local system account,
// the administrators and authenticated users, so that a service and the
// interactive programs of other accounts share one section. Everything
// allocated here is released by release_security().
struct SectionSecurity {
  // The descriptor points to the ACL and does not contain it, so both blocks must live until the
  // section has been created.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  SECURITY_ATTRIBUTES attributes{};
};

// Copes with a half-built object, and clears the pointers so that a second call frees nothing
// twice.
void release_security(SectionSecurity* s) {
  if (s->acl != nullptr) LocalFree(s->acl);
  if (s->descriptor != nullptr) LocalFree(s->descriptor);
  s->acl = nullptr;
  s->descriptor = nullptr;
}

bool build_security(SectionSecurity* s) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID sids[3] = {};
  // The chain stops at the first failure, leaving the later SIDs null; the loop that frees them
  // relies on that.
  bool ok = (s->descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH)) != nullptr &&
            InitializeSecurityDescriptor(s->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
            AllocateAndInitializeSid(&nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &sids[0]) &&
            AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                     0, 0, 0, 0, &sids[1]) &&
            AllocateAndInitializeSid(&nt_authority, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0,
                                     &sids[2]);
  if (ok) {
    DWORD acl_size = sizeof(ACL);
    // An ACE structure already includes the first DWORD of its SID, so that DWORD is taken off
    // before the SID's full length is added. The SIDs here take 12, 16 and 12 bytes, which gives
    // entries of 20, 24 and 20 and, with the 8-byte header, an ACL of 72 bytes.
    for (PSID sid : sids) acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    ok = (s->acl = static_cast<PACL>(LocalAlloc(LPTR, acl_size))) != nullptr &&
         InitializeAcl(s->acl, acl_size, ACL_REVISION);
    for (PSID sid : sids) ok = ok && AddAccessAllowedAce(s->acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, sid);
    ok = ok && SetSecurityDescriptorDacl(s->descriptor, TRUE, s->acl, FALSE);
  }
  // The ACL holds copies of the SIDs, so they are freed on success and on failure alike.
  for (PSID sid : sids) {
    if (sid != nullptr) FreeSid(sid);
  }
  if (!ok) {
    release_security(s);
    return false;
  }
  s->attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  s->attributes.lpSecurityDescriptor = s->descriptor;
  s->attributes.bInheritHandle = TRUE;
  return true;
}

// The count as the interlocked calls take it (LONG is 32 bits on every build).
LONG volatile* process_count() {
  // sizeof does not evaluate g_view, so this holds even while the view is null; the cast below
  // needs a mapped view before the count is used.
  static_assert(sizeof(LONG) == sizeof(g_view->ProcessCount));
  return reinterpret_cast<LONG volatile*>(&g_view->ProcessCount);
}

// The platform calls of the section attach (pkt_decisions.h).
void* new_section_security(void*) {
  auto* security = new (std::nothrow) SectionSecurity;
  if (security != nullptr && !build_security(security)) {
    delete security;
    security = nullptr;
  }
  return security;
}

void free_section_security(void*, void* security) {
  release_security(static_cast<SectionSecurity*>(security));
  delete static_cast<SectionSecurity*>(security);
}

void* create_section(void*, void* security, bool* existed) {
  // Null security is accepted and gives the section the default security of the creating process.
  SECURITY_ATTRIBUTES* attributes = security != nullptr ? &static_cast<SectionSecurity*>(security)->attributes : nullptr;
  // Backed by the paging file, not by a file on disk. Opening an existing section also returns a
  // valid handle, so the last error must be read at once to tell the two cases apart.
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE, 0, sizeof(Z32I_SHARED_STATE),
                                      kSectionName);
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return section;
}

// A size of 0 maps the whole section.
void* map_section(void*, void* section) { return MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0); }

void close_section(void*, void* section) { CloseHandle(section); }

const SectionCalls kSectionCalls = {nullptr, new_section_security, free_section_security, create_section, map_section,
                                    close_section};

BOOL process_attach(HINSTANCE module) {
  g_module = module;
  AttachedSection attached;
  if (!attach_section(kSectionCalls, &attached)) return FALSE;
  g_section = attached.section;
  g_view = static_cast<Z32I_SHARED_STATE*>(attached.view);
  // Only the process that created the section clears it; a later one would wipe the count of those
  // already attached. The increment has to follow, or the clearing would erase it.
  if (!attached.existed) memset(g_view, 0, sizeof *g_view);
  InterlockedIncrement(process_count());
  return TRUE;
}

void process_detach() {
  if (g_view == nullptr) return;
  // The flag is read only by the process that brings the count to 0, and while the view is still
  // mapped. With three processes attached, the counts 2 and 1 skip the test and 0 reaches it.
  if (InterlockedDecrement(process_count()) == 0 && g_view->UnloadOnLastDetach != 0) stop_driver();
  UnmapViewOfFile(g_view);
  g_view = nullptr;
  CloseHandle(g_section);
  g_section = nullptr;
}

BOOLEAN cached_family(Cache* cache, DWORD platform_id) {
  if (!cache->filled) {
    cache->value = Z32I_OSGetPlatformVersion(platform_id) != 0 ? 1 : 0;
    cache->filled = true;
  }
  return cache->value;
}

}  // namespace

void reset_error() { g_last_error = ERROR_SUCCESS; }
void set_error(DWORD code) { g_last_error = code; }
DWORD set_system_error() { return g_last_error = GetLastError(); }
DWORD last_error() { return g_last_error; }
const OSVERSIONINFOA& version_record() { return g_version; }
HMODULE library_module() { return g_module; }
Z32I_SHARED_STATE* shared_state() { return g_view; }

}  // namespace zarnpkt

using namespace zarnpkt;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  // FALSE makes Windows refuse to load the library into this process.
  if (reason == DLL_PROCESS_ATTACH) return process_attach(module);
  if (reason == DLL_PROCESS_DETACH) process_detach();
  return TRUE;
}

extern "C" {

DWORD Z32I_CALL Z32I_OSGetPlatformVersion(DWORD platform_id) {
  // GetVersionExA rejects a record whose size field is not set.
  g_version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  if (!GetVersionExA(&g_version)) return 0;
  // The record has been refreshed even when the family does not match and 0 is returned.
  if (g_version.dwPlatformId != platform_id) return 0;
  return g_version.dwMajorVersion;
}

BOOLEAN Z32I_CALL Z32I_IsWindowsNT(void) { return cached_family(&g_nt_cache, VER_PLATFORM_WIN32_NT); }

BOOLEAN Z32I_CALL Z32I_IsWindows95(void) { return cached_family(&g_9x_cache, VER_PLATFORM_WIN32_WINDOWS); }

BOOLEAN Z32I_CALL Z32I_IsWindows2000(void) {
  // The family test must stand first: it ensures that g_version has been filled before the major
  // version is read.
  return Z32I_IsWindowsNT() && windows2000(VER_PLATFORM_WIN32_NT, g_version.dwMajorVersion);
}

BOOLEAN Z32I_CALL Z32I_IsNTAfterWin2k(void) {
  return Z32I_IsWindowsNT() && nt_after_win2k(VER_PLATFORM_WIN32_NT, g_version.dwMajorVersion);
}

BOOLEAN Z32I_CALL Z32I_Is9xAfterWin98(void) {
  // Asks Windows anew instead of using the cached test, so both version numbers come from a record
  // filled just before.
  return Z32I_OSGetPlatformVersion(VER_PLATFORM_WIN32_WINDOWS) != 0 &&
         win9x_after_win98(VER_PLATFORM_WIN32_WINDOWS, g_version.dwMajorVersion, g_version.dwMinorVersion);
}

DWORD Z32I_CALL Z32I_GetLastError(void) {
  DWORD code = g_last_error;
  g_last_error = ERROR_SUCCESS;
  return code;
}

}  // extern "C"
