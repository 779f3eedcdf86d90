// What the stand-in WCDMI.DLL and the stand-in DMI service provider say to
// each other over the provider's message pipe: one request record, one reply
// record, in turn. A connection that registered a direct interface is then
// turned round: the provider sends the reads and the library answers them.
#pragma once

#include <stdint.h>

#include "win32.h"

#define DMISP_PIPE "\\\\.\\pipe\\ZarnDmiServiceProvider"

// The provider's knobs, read afresh for every request that they concern, under
// HKEY_LOCAL_MACHINE: GrantHandleAt (the management handle at that attempt of
// a connection, 1 = at once), AddStatus and RegisterStatus (statuses of MIF
// additions and direct-interface registrations, 0 = accept), Database (the
// component database's file; default dmisp.db beside the provider), and
// CallLog, read by WCDMI.DLL at a process's first call: a file to which
// every call of its entry points appends the ordinal, one a line.
#define DMISP_KNOBS_KEY "Software\\ZarnSim\\DmiServiceProvider"

enum : uint32_t {
  kSpOpenManagement = 1,  // -> status
  kSpListByClass,         // text: class string -> count, components
  kSpAddComponent,        // text: MIF path -> status, component
  kSpServe,               // component -> status; the connection then carries reads the other way
  kSpUnregister,          // component -> status; the serving connection is closed
  kSpGet,                 // component, group, attribute, key_count, key -> the answer
  kSpGetNext,
  kSpSet,                 // component, group, attribute, key_count, key -> status
  kSpDescribe,            // component -> text: the MIF's attributes, "group attribute name" lines
  kSpListAll,             // -> count, components
};

constexpr uint32_t kSpText = 2048;
constexpr uint32_t kSpMaxComponents = 16;
constexpr uint32_t kSpNoComponent = 0xFFFFFFFF;
// Statuses of the provider itself.
constexpr uint32_t kSpStatusNoHandle = 0x1001;
constexpr uint32_t kSpStatusBadMif = 0x1002;
constexpr uint32_t kSpStatusNoInstrumentation = 0x1003;
constexpr uint32_t kSpStatusUnknownComponent = 0x1004;

struct SpRequest {
  uint32_t op;
  uint32_t component;
  uint32_t group;
  uint32_t attribute;
  uint32_t key_count;
  uint32_t key;
  char text[kSpText];
};

struct SpReply {
  uint32_t status;
  uint32_t answered;  // an answer record came back
  uint32_t id;
  uint32_t type;
  uint64_t value;
  uint32_t count;
  uint32_t components[kSpMaxComponents];
  char text[kSpText];  // a display string's text, or the description
};

// One whole record over the pipe, either way; false when less went.
inline bool Send(HANDLE pipe, const void* record, DWORD size) {
  DWORD done = 0;
  return WriteFile(pipe, record, size, &done, nullptr) && done == size;
}

inline bool Receive(HANDLE pipe, void* record, DWORD size) {
  DWORD done = 0;
  return ReadFile(pipe, record, size, &done, nullptr) && done == size;
}
