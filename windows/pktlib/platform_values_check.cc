// The portable core decides with the platform's documented values under names
// of its own; here, built against the platform's headers, they must agree.
#include "win32.h"
#include "win_values.h"

// Compares constants of the win namespace with the Windows macros while compiling; nothing here
// runs or adds data to the library. A difference stops the build at the line concerned. A constant
// added to win_values.h is covered only once it has a line here.
static_assert(win::kMaxPath == MAX_PATH);
static_assert(win::kPlatformWindows == VER_PLATFORM_WIN32_WINDOWS);
static_assert(win::kPlatformNt == VER_PLATFORM_WIN32_NT);
static_assert(win::kGenericExecute == GENERIC_EXECUTE);
static_assert(win::kServiceKernelDriver == SERVICE_KERNEL_DRIVER);
static_assert(win::kServiceBootStart == SERVICE_BOOT_START);
static_assert(win::kServiceSystemStart == SERVICE_SYSTEM_START);
static_assert(win::kServiceAutoStart == SERVICE_AUTO_START);
static_assert(win::kServiceDemandStart == SERVICE_DEMAND_START);
static_assert(win::kServiceErrorNormal == SERVICE_ERROR_NORMAL);
// Callbacks such as enum_key in registry.cc pass system codes on as plain numbers, without
// translation, so code that tests them by these names depends on equal values.
static_assert(win::kErrorSuccess == ERROR_SUCCESS);
static_assert(win::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(win::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(win::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(win::kErrorGenFailure == ERROR_GEN_FAILURE);
static_assert(win::kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(win::kErrorIoPending == ERROR_IO_PENDING);
static_assert(win::kErrorCallNotImplemented == ERROR_CALL_NOT_IMPLEMENTED);
static_assert(win::kErrorMoreData == ERROR_MORE_DATA);
static_assert(win::kErrorNoMoreItems == ERROR_NO_MORE_ITEMS);
static_assert(win::kRegSz == REG_SZ);
