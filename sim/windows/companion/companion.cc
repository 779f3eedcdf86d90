// A companion program of the package (ZARNMon or ZARNDiag, chosen at build
// time): a top-level window of that title (its class has another name, as
// a real program's would) that answers its check message
// with ZARN_ALIVE_REPLY and closes on its close message, answering
// kCompanionClosingReply.
//   <name>.exe [--answer VALUE] [--life MILLISECONDS]
// --answer makes it answer the check message with VALUE instead. It ends by
// itself after --life ms (default 60000), or on WM_CLOSE. Its exit code is
// the number of close messages it received (99 when its life ran out).
#include <stdlib.h>
#include <string.h>

#include "companion_protocol.h"
#include "win32.h"
#include "zarnu_companions.h"

#if defined(ZARN_COMPANION_DIAG)
constexpr const char* kTitle = kZarnDiagTitle;
constexpr const char* kCheck = kZarnDiagCheckMessage;
constexpr const char* kClose = kZarnDiagCloseMessage;
#else
constexpr const char* kTitle = kZarnMonTitle;
constexpr const char* kCheck = kZarnMonCheckMessage;
constexpr const char* kClose = kZarnMonCloseMessage;
#endif

namespace {

UINT g_check, g_close;
LRESULT g_answer = static_cast<LRESULT>(ZARN_ALIVE_REPLY);
int g_closes = 0;
bool g_expired = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message != 0 && message == g_check) return g_answer;
  if (message != 0 && message == g_close) {
    ++g_closes;
    DestroyWindow(window);
    return static_cast<LRESULT>(kCompanionClosingReply);
  }
  switch (message) {
    case WM_TIMER:
      g_expired = true;
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, w, l);
  }
}

}  // namespace

int main(int argc, char** argv) {
  DWORD life = 60000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--answer") == 0) g_answer = static_cast<LRESULT>(strtoul(argv[i + 1], nullptr, 0));
    if (strcmp(argv[i], "--life") == 0) life = static_cast<DWORD>(strtoul(argv[i + 1], nullptr, 10));
  }
  g_check = RegisterWindowMessageA(kCheck);
  g_close = RegisterWindowMessageA(kClose);
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = kCompanionClass;  // not the title: ZARNu looks for the title
  if (RegisterClassA(&window_class) == 0) return 98;
  HWND window = CreateWindowA(kCompanionClass, kTitle, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                              window_class.hInstance, nullptr);
  if (window == nullptr) return 97;
  SetTimer(window, 1, life, nullptr);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return g_expired ? 99 : g_closes;
}
