// naisvc decides with these platform values under names of its own; built
// against the platform's headers, they must agree.
#include "win32.h"
#include "win_values.h"

// These comparisons are made at compile time and produce no code: a constant that differs from the
// platform's stops the build instead of making the service misread a control or report a wrong
// state.
static_assert(win::kServiceWin32OwnProcess == SERVICE_WIN32_OWN_PROCESS);
// A mask, not a single type: it joins own process (0x10) and shared process (0x20) into 0x30, so
// it differs from the value above.
static_assert(win::kServiceWin32 == SERVICE_WIN32);
static_assert(win::kServiceStopped == SERVICE_STOPPED);
static_assert(win::kServiceStartPending == SERVICE_START_PENDING);
static_assert(win::kServiceStopPending == SERVICE_STOP_PENDING);
static_assert(win::kServiceRunning == SERVICE_RUNNING);
static_assert(win::kServiceAcceptStop == SERVICE_ACCEPT_STOP);
static_assert(win::kServiceAcceptShutdown == SERVICE_ACCEPT_SHUTDOWN);
static_assert(win::kServiceControlStop == SERVICE_CONTROL_STOP);
static_assert(win::kServiceControlPause == SERVICE_CONTROL_PAUSE);
static_assert(win::kServiceControlContinue == SERVICE_CONTROL_CONTINUE);
static_assert(win::kServiceControlInterrogate == SERVICE_CONTROL_INTERROGATE);
static_assert(win::kServiceControlShutdown == SERVICE_CONTROL_SHUTDOWN);
static_assert(win::kServiceErrorIgnore == SERVICE_ERROR_IGNORE);
static_assert(win::kErrorServiceSpecificError == ERROR_SERVICE_SPECIFIC_ERROR);
