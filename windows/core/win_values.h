// The platform's documented values that the portable core decides with, under
// names of our own, so that the core builds and is tested anywhere. The
// Windows builds check each one against the platform's headers
// (platform_values_check.cc).
#pragma once

#include <cstdint>

namespace win {

constexpr uint32_t kMaxPath = 260;

// OSVERSIONINFO platform identifiers.
constexpr uint32_t kPlatformWindows = 1;  // VER_PLATFORM_WIN32_WINDOWS: 95, 98, Me
constexpr uint32_t kPlatformNt = 2;       // VER_PLATFORM_WIN32_NT

// Access rights, service types and start types.
constexpr uint32_t kGenericExecute = 0x20000000;
constexpr uint32_t kServiceKernelDriver = 0x1;
constexpr uint32_t kServiceBootStart = 0;
constexpr uint32_t kServiceSystemStart = 1;
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorNormal = 1;

// System error codes.
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorCallNotImplemented = 120;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorIoPending = 997;

// Registry value types.
constexpr uint32_t kRegSz = 1;

}  // namespace win

namespace win {

// Services: the status record's values and the controls (naisvc).
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32 = 0x30;
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceAcceptStop = 1;
constexpr uint32_t kServiceAcceptShutdown = 4;
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlPause = 2;
constexpr uint32_t kServiceControlContinue = 3;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;
constexpr uint32_t kServiceErrorIgnore = 0;
constexpr uint32_t kErrorServiceSpecificError = 1066;

}  // namespace win
