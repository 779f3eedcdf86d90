// naisvc's platform side: the shell (naisvc.cc), the adapters through
// ZARNPKT (adapters.cc) and the DMI component through WCDMI.DLL
// (component.cc). The decisions live in windows/core.
#pragma once

#include <cstdint>

// Appends one entry to Errlog.txt in the current directory.
void LogError(const char* text);
// A message box with no owner and one OK button; the product's title unless one is given.
void ShowMessage(const char* text, const char* title = nullptr);

// The program's directory (with its backslash), taken once at start.
const char* ProgramDirectoryPath();
const char* ProgramPath();

// The maker's adapters: the row count; ends the process itself when the
// table overflows or the completion event cannot be made.
uint32_t DiscoverAdapters();
// 0 registered, 1 not.
uint32_t RegisterComponent();
void UnregisterComponent();
