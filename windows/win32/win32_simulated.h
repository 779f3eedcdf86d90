// The Win32 subset that the simulated machine (sim/win32) implements on Linux:
// types, record layouts, constants and functions, declared by us from what our
// Windows code needs. Reached only through win32.h on the native build.
//
// Records are laid out as on 32-bit Windows (x86): address-sized fields are
// pointer-sized, so on a 32-bit build the sizes below hold exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
// Under stdcall the called function removes its arguments from the stack. Callbacks and pointers
// from GetProcAddress must carry the same mark, or the stack is off after the call. Other
// processors have no such convention, so there it is empty.
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif

// ---- basic types -----------------------------------------------------------
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned char BOOLEAN;
typedef uint16_t WORD;
// Fixed at 32 bits, not `unsigned long` as on Windows: a 64-bit Linux long has eight bytes and
// would stretch every record that holds a DWORD.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t SIZE_T;
typedef char CHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HLOCAL;
typedef void* PSID;
// A pointer type of its own, so a plain HANDLE cannot be passed where a service handle is wanted.
// The reverse does compile, because any object pointer converts to void*.
typedef struct SC_HANDLE__* SC_HANDLE;
typedef void* SC_LOCK;
typedef void* PSECURITY_DESCRIPTOR;
// The empty parameter list is a placeholder: cast the pointer to the function's real signature,
// WINAPI included, before calling it.
typedef int(WINAPI* FARPROC)();

// The low half comes first, which matches little-endian storage: a QuadPart of 0x100000002 reads
// as LowPart 2 and HighPart 1.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  int64_t QuadPart;
} LARGE_INTEGER;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
// CreateFileA reports failure with this value, while CreateEventA, CreateFileMappingA and
// OpenSCManagerA return null. Each result has to be tested against its own failure value. The
// casts are not allowed in a constant expression, hence a macro.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu

// ---- system error codes ------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
// QueryServiceConfigA fails with this when the buffer is too small and stores the size it needs,
// so callers can ask, allocate and ask again.
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
// Creating a named event or mapping that exists still returns a valid handle; only this last error
// tells that the object was there before.
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
// Not a failure: the overlapped transfer has started and will finish later. ERROR_IO_INCOMPLETE is
// what GetOverlappedResult gives when asked, without waiting, before that.
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// ---- version information -----------------------------------------------------
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// The caller sets dwOSVersionInfoSize before GetVersionExA, which uses it to recognise the record.
typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA;
// Five DWORDs and 128 characters, 20 + 128 = 148. No field is address-sized, so this holds on
// 64-bit builds too.
static_assert(sizeof(OSVERSIONINFOA) == 148);

// ---- files, overlapped I/O, events ---------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// The record and the data buffer belong to the transfer until it completes, so neither may be
// freed or reused earlier. Offset and OffsetHigh are the two halves of a 64-bit file position.
typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
#if defined(__i386__)
static_assert(sizeof(OVERLAPPED) == 20);
#endif
// Two address-sized fields come first, so Offset lies at 8 on a 32-bit build and at 16 on a 64-bit
// one.
static_assert(offsetof(OVERLAPPED, Offset) == 2 * sizeof(ULONG_PTR));

// The routine runs on the thread that started the transfer, and only while that thread is in an
// alertable wait such as SleepEx or WaitForSingleObjectEx with alertable set.
typedef void(WINAPI* LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD dwErrorCode, DWORD dwNumberOfBytesTransfered,
                                                      LPOVERLAPPED lpOverlapped);

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
#if defined(__i386__)
static_assert(sizeof(SECURITY_ATTRIBUTES) == 12);
#endif

constexpr DWORD WAIT_OBJECT_0 = 0;
// An alertable wait ended because a completion routine ran. The awaited object was not signalled,
// so a caller that still needs it waits again.
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
constexpr DWORD WAIT_TIMEOUT = 258;
// The same bits as INFINITE, but this one is a wait's result and the other a timeout argument.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// ---- file mappings -------------------------------------------------------------
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;

// ---- memory and security ---------------------------------------------------------
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
// Fixed memory that starts out zeroed; the handle LocalAlloc returns for it can be used directly
// as a pointer.
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = 20;
constexpr DWORD ACL_REVISION = 2;

typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

// AclSize covers this 8-byte header and the room for all entries behind it, not the header alone.
typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

// SidStart is only the first four bytes of a SID that runs on past the record. An entry therefore
// takes sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + the SID's length: for a 12-byte SID, 12 - 4 +
// 12 = 20 bytes, and an ACL with that one entry needs 8 + 20 = 28.
typedef struct _ACCESS_ALLOWED_ACE {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
  DWORD Mask;
  DWORD SidStart;
} ACCESS_ALLOWED_ACE;

// A brace list, so it can only initialise a SID_IDENTIFIER_AUTHORITY, not be assigned to one
// later.
#define SECURITY_NT_AUTHORITY \
  { 0, 0, 0, 0, 0, 5 }
constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
constexpr DWORD SECURITY_AUTHENTICATED_USER_RID = 11;
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
// Follows SECURITY_BUILTIN_DOMAIN_RID as the second sub-authority; the administrators' SID needs
// both, so its count is 2.
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;

// ---- service control manager ------------------------------------------------------
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_CONTROL_STOP = 1;
// A state, reported in dwCurrentState; SERVICE_CONTROL_STOP has the same value but is a request
// passed to ControlService.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_RUNNING = 4;

typedef struct _SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
} SERVICE_STATUS, *LPSERVICE_STATUS;

// The strings lie in the caller's buffer behind the record. The buffer must be larger than the
// record itself, and the pointers are good only as long as it lives.
typedef struct _QUERY_SERVICE_CONFIGA {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPSTR lpBinaryPathName;
  LPSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPSTR lpDependencies;
  LPSTR lpServiceStartName;
  LPSTR lpDisplayName;
} QUERY_SERVICE_CONFIGA, *LPQUERY_SERVICE_CONFIGA;

// ---- DOS device names ----------------------------------------------------------------
constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
// Used with DDD_REMOVE_DEFINITION: only a definition whose target equals the given one in full is
// removed, where otherwise a matching beginning is enough.
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;

// ---- libraries -------------------------------------------------------------------------
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

extern "C" {

// Errors, time.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
void WINAPI Sleep(DWORD milliseconds);
DWORD WINAPI SleepEx(DWORD milliseconds, BOOL alertable);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Version.
BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info);

// Handles, files, devices.
BOOL WINAPI CloseHandle(HANDLE handle);
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file);
BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                            LPDWORD bytes_returned, LPOVERLAPPED overlapped);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD bytes_read, LPOVERLAPPED overlapped);
BOOL WINAPI ReadFileEx(HANDLE file, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                       LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD bytes_written, LPOVERLAPPED overlapped);
BOOL WINAPI WriteFileEx(HANDLE file, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                        LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);
// The target area receives a series of null-terminated strings closed by an extra null; the first
// is the current definition. A result of 0 means failure.
DWORD WINAPI QueryDosDeviceA(LPCSTR device, LPSTR target, DWORD size);
BOOL WINAPI DefineDosDeviceA(DWORD flags, LPCSTR device, LPCSTR target);

// Events and waits.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WINAPI WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);

// File mappings and interlocked operations.
HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD size_high,
                                 DWORD size_low, LPCSTR name);
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T size);
BOOL WINAPI UnmapViewOfFile(LPCVOID view);
LONG WINAPI InterlockedIncrement(LONG volatile* value);
// Returns the new value, so of several holders counting down exactly one sees 0 and can do the
// last clean-up.
LONG WINAPI InterlockedDecrement(LONG volatile* value);

// Memory and security descriptors.
HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T size);
// Success is null here; a failed call gives the handle back.
HLOCAL WINAPI LocalFree(HLOCAL memory);
BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// The descriptor keeps the ACL's address, not a copy, so the ACL must outlive it. A null ACL with
// `present` set grants access to everyone, which differs from an empty ACL that grants it to no
// one.
BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl, BOOL defaulted);
BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                     DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                     PSID* sid);
// Frees what AllocateAndInitializeSid made; such a SID does not go to LocalFree.
LPVOID WINAPI FreeSid(PSID sid);
DWORD WINAPI GetLengthSid(PSID sid);
BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD revision, DWORD access, PSID sid);

// Modules.
HMODULE WINAPI LoadLibraryA(LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
// When the buffer is too small the result is the size required, so success means a result that is
// neither 0 nor as large as `size`.
DWORD WINAPI GetShortPathNameA(LPCSTR long_path, LPSTR short_path, DWORD size);

// Service control manager.
SC_HANDLE WINAPI OpenSCManagerA(LPCSTR machine, LPCSTR database, DWORD access);
SC_HANDLE WINAPI OpenServiceA(SC_HANDLE manager, LPCSTR name, DWORD access);
SC_HANDLE WINAPI CreateServiceA(SC_HANDLE manager, LPCSTR name, LPCSTR display_name, DWORD access, DWORD type,
                                DWORD start_type, DWORD error_control, LPCSTR binary_path, LPCSTR load_order_group,
                                LPDWORD tag, LPCSTR dependencies, LPCSTR account, LPCSTR password);
BOOL WINAPI StartServiceA(SC_HANDLE service, DWORD argc, LPCSTR* argv);
BOOL WINAPI ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL WINAPI QueryServiceConfigA(SC_HANDLE service, LPQUERY_SERVICE_CONFIGA config, DWORD size, LPDWORD needed);
// While the lock is held, StartServiceA fails with ERROR_SERVICE_DATABASE_LOCKED, so it should be
// given back soon through UnlockServiceDatabase.
SC_LOCK WINAPI LockServiceDatabase(SC_HANDLE manager);
BOOL WINAPI UnlockServiceDatabase(SC_LOCK lock);
// Closes manager and service handles alike; CloseHandle is not for them. Closing a service's
// handle does not stop the service.
BOOL WINAPI CloseServiceHandle(SC_HANDLE handle);

}  // extern "C"
