// The companion programs ZARNMon and ZARNDiag are asked, through window
// messages registered by name, whether they run and then to close.
#include "uninst.h"
#include "zarnu_companions.h"

namespace zarnu {

void RegisterCompanionMessages(CompanionMessages* messages) {
  messages->mon_check = RegisterWindowMessageA(kZarnMonCheckMessage);
  messages->mon_close = RegisterWindowMessageA(kZarnMonCloseMessage);
  messages->diag_check = RegisterWindowMessageA(kZarnDiagCheckMessage);
  messages->diag_close = RegisterWindowMessageA(kZarnDiagCloseMessage);
}

namespace {

// Sends the close message to the window of that title if it answers its
// check message as a running companion does; the close message's answer. A
// companion one of whose messages could not be registered is skipped: it is
// sent neither.
LRESULT CloseCompanion(const char* title, UINT check, UINT close, bool* asked) {
  *asked = false;
  if (check == 0 || close == 0) return 0;
  HWND window = FindWindowA(nullptr, title);
  if (window == nullptr) return 0;
  if (SendMessageA(window, check, 0, 0) != static_cast<LRESULT>(ZARN_ALIVE_REPLY)) return 0;
  *asked = true;
  return SendMessageA(window, close, 0, 0);
}

}  // namespace

LRESULT ShutDownCompanions(const CompanionMessages& messages) {
  bool asked = false;
  const LRESULT mon = CloseCompanion(kZarnMonTitle, messages.mon_check, messages.mon_close, &asked);
  CloseCompanion(kZarnDiagTitle, messages.diag_check, messages.diag_close, &asked);
  Sleep(1000);
  return mon;
}

}  // namespace zarnu
