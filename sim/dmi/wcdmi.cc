// The stand-in WCDMI.DLL: the DMI component interface library, exporting its
// entry points by ordinal only (include/wcdmi.def). Every call that needs the service
// provider goes over the provider's pipe (protocol.h); a registered direct
// interface gets a connection and a thread of its own, on which the
// provider's reads reach the instrumentation's callbacks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol.h"
#include "wcdmi.h"
#include "win32.h"

namespace {

// Carries the calls that need the provider as one request and one reply over the process's current
// connection, which DmiConnect sets and DmiDisconnect clears. The binding and management handles
// given out are that connection's address. Registering a direct interface opens a second pipe and
// starts a thread on it, which runs the registered callbacks for the reads sent down and frees the
// answers they return. Memory handed to callers comes from one zeroing C-heap allocator, with an
// object and its trailing data in a single block, so that the exported free functions can release
// it with free().
struct Connection {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  CRITICAL_SECTION lock;
};

// One registered direct interface, whose address is the handle given to the caller. The serving
// thread uses it for as long as it runs, so it is deleted only after the wait for that thread.
struct Direct {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE thread = nullptr;
  DmiRegistration registration{};
  DmiAccessPair pairs[8]{};
  Connection* connection = nullptr;
};

Connection* current = nullptr;  // the process's connection, for the calls that name none

// The provider's knob CallLog (a file's path), read at the first call:
// every call of an entry point then appends its ordinal, one a line.
const std::string& CallLogPath() {
  // Set once in the process, even when several threads make the first call together; a later
  // change of the knob is seen by new processes only. A missing or overlong value turns the log
  // off.
  static const std::string path = [] {
    char value[MAX_PATH] = "";
    DWORD size = sizeof value;
    return RegGetValueA(HKEY_LOCAL_MACHINE, DMISP_KNOBS_KEY, "CallLog", RRF_RT_REG_SZ, nullptr, value, &size) == 0
               ? std::string(value)
               : std::string();
  }();
  return path;
}

// Opens, appends and closes on each call, so that several processes can write to one file and
// nothing is lost if one ends abruptly. A log that cannot be opened is passed over and the call
// goes on.
void Note(WcdmiOrdinal ordinal) {
  const std::string& path = CallLogPath();
  if (path.empty()) return;
  HANDLE log = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           0, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  char line[16];
  // The longest line is ten digits, a newline and the ending zero, 12 bytes of the 16.
  int n = snprintf(line, sizeof line, "%u\n", unsigned{ordinal});
  DWORD done = 0;
  WriteFile(log, line, static_cast<DWORD>(n), &done, nullptr);
  CloseHandle(log);
}

// Waits for a free instance of the pipe: 50 attempts with up to 200 ms between them, about ten
// seconds at most.
HANDLE OpenProviderPipe() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    HANDLE pipe = CreateFileA(DMISP_PIPE, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // A client's end opens in byte mode whatever the server chose, so it is switched to read
      // whole records.
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
      return pipe;
    }
    // Only a busy pipe is worth waiting for. With no provider running the call fails at once, and
    // the last error stays for DmiConnect to report.
    if (GetLastError() != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
    WaitNamedPipeA(DMISP_PIPE, 200);
  }
  return INVALID_HANDLE_VALUE;
}

// One request and its reply on the process's connection.
bool Transact(const SpRequest& request, SpReply* reply) {
  Connection* c = current;
  if (c == nullptr) return false;
  // Held over both halves, so that threads sharing the connection cannot receive each other's
  // replies.
  EnterCriticalSection(&c->lock);
  bool ok = Send(c->pipe, &request, sizeof request) && Receive(c->pipe, reply, sizeof *reply);
  LeaveCriticalSection(&c->lock);
  return ok;
}

void* Allocate(size_t size) { return calloc(1, size); }

// Puts the header and the text in one block, so a single free() releases both. The size counts the
// ending zero: "abc" with length 3 gives size 4, and the body points just past the header.
DmiString* NewString(const char* text, size_t length) {
  auto* s = static_cast<DmiString*>(Allocate(sizeof(DmiString) + length + 1));
  if (s == nullptr) return nullptr;
  s->size = static_cast<uint32_t>(length + 1);
  s->body = reinterpret_cast<char*>(s + 1);
  memcpy(s->body, text, length);
  s->body[length] = '\0';
  return s;
}

void SetText(char (&to)[kSpText], const char* from) {
  strncpy(to, from, sizeof to - 1);
  // strncpy leaves no ending zero when the source fills the space.
  to[sizeof to - 1] = '\0';
}

// The reads of one direct interface, one after the other, until the
// provider closes the connection.
DWORD WINAPI Serve(void* parameter) {
  // Runs the callbacks on this thread, not on the one that registered, and sends each answer back
  // before it takes the next request.
  auto* d = static_cast<Direct*>(parameter);
  SpRequest request;
  while (Receive(d->pipe, &request, sizeof request)) {
    SpReply reply{};
    DmiAnswer key{};
    // A request carries one integer key at most, so the list always has a single entry with id 1;
    // key_count only decides whether the callback gets the list or null.
    key.id = 1;
    key.type = kDmiInteger;
    key.value = request.key;
    DmiKeyList keys{1, &key};
    DmiKeyList* key_list = request.key_count > 0 ? &keys : nullptr;
    DmiAnswer* answer = nullptr;
    const DmiRegistration& r = d->registration;
    switch (request.op) {
      case kSpGet:
        reply.status = r.get_attribute(request.component, request.group, request.attribute, 0, key_list, &answer);
        break;
      case kSpGetNext:
        reply.status =
            r.get_next_attribute(request.component, request.group, request.attribute, 0, key_list, &answer);
        break;
      case kSpSet: {
        DmiAnswer value{};
        reply.status = r.set_attribute(request.component, request.group, request.attribute, 0, key_list, &value);
        break;
      }
      default: reply.status = kSpStatusNoInstrumentation; break;
    }
    // The callback hands over its answer, which must come from this library's allocator, as that
    // of DmiMakeAnswer does, because it is freed here.
    if (answer != nullptr) {
      reply.answered = 1;
      reply.id = answer->id;
      reply.type = answer->type;
      reply.value = answer->value;
      // The value of a display string is a pointer, which means nothing in the provider's process.
      // The text travels in the reply instead, and the value is sent as 0.
      if (answer->type == kDmiDisplayString && answer->value != 0) {
        auto* s = reinterpret_cast<DmiString*>(static_cast<uintptr_t>(answer->value));
        if (s->body != nullptr) SetText(reply.text, s->body);
        reply.value = 0;
        free(s);
      }
      free(answer);
    }
    if (!Send(d->pipe, &reply, sizeof reply)) break;
  }
  return 0;
}

// Hands out static text, which stays valid while the library is loaded and must not be passed to
// DmiFree. A null argument is skipped.
void ReadVersions(void** first, void** second, void** third) {
  static char dmi_level[] = "DMI 2.0 (stand-in)";
  static char implementation[] = "Zarn stand-in service provider 1.0";
  if (first != nullptr) *first = dmi_level;
  if (second != nullptr) *second = implementation;
  if (third != nullptr) *third = nullptr;
}

}  // namespace

extern "C" {

uintptr_t DmiConnect(DmiConnectionRecord* record, const char* host, DmiConnectionRecord*,
                                           uint32_t, uint32_t* error) {
  Note(kWcdmiConnect);
  *error = 0;
  // Only the exact lower-case name "local" is accepted; a null or any other host is refused before
  // the pipe is tried.
  if (host == nullptr || strcmp(host, "local") != 0) {
    *error = ERROR_BAD_NETPATH;
    return 0;
  }
  HANDLE pipe = OpenProviderPipe();
  if (pipe == INVALID_HANDLE_VALUE) {
    *error = GetLastError() != 0 ? GetLastError() : ERROR_PIPE_NOT_CONNECTED;
    return 0;
  }
  auto* c = new Connection;
  c->pipe = pipe;
  InitializeCriticalSection(&c->lock);
  if (record != nullptr) memset(record->bytes, 0, sizeof record->bytes);
  // The newest connection takes over the calls that name none; an earlier one stays open until it
  // is disconnected by its own binding.
  current = c;
  return reinterpret_cast<uintptr_t>(c);
}

// Only copies the connection value into the binding; the provider is not asked.
uint32_t DmiAttach(uintptr_t value, uintptr_t* binding) {
  Note(kWcdmiAttach);
  if (binding == nullptr) return 0;  // detach: the binding stays until the connection closes
  if (value == 0) return ERROR_INVALID_HANDLE;
  *binding = value;
  return 0;
}

uint32_t DmiDisconnect(uintptr_t binding, uint32_t) {
  Note(kWcdmiDisconnect);
  auto* c = reinterpret_cast<Connection*>(binding);
  if (c == nullptr) return ERROR_INVALID_HANDLE;
  // Forgotten before it is freed, so that later calls report no connection. Disconnecting an older
  // binding leaves the current one in place.
  if (current == c) current = nullptr;
  // Closing the pipe also ends the provider's thread for this connection, and its count of
  // management attempts with it.
  CloseHandle(c->pipe);
  DeleteCriticalSection(&c->lock);
  delete c;
  return 0;
}

uint32_t DmiOpenManagement(uintptr_t* handle) {
  Note(kWcdmiOpenManagement);
  SpRequest request{};
  request.op = kSpOpenManagement;
  SpReply reply{};
  if (!Transact(request, &reply)) return ERROR_PIPE_NOT_CONNECTED;
  // The handle is written only when granted. After a refusal the caller can try again on the same
  // connection, where the provider goes on counting.
  if (reply.status == 0) *handle = reinterpret_cast<uintptr_t>(current);
  return reply.status;
}

// The management handle is the connection itself, so there is nothing to release until
// DmiDisconnect.
uint32_t DmiCloseManagement(uintptr_t) {
  Note(kWcdmiCloseManagement);
  return 0;
}

uint32_t DmiReadVersion(uintptr_t, void** first, void** second, void** third) {
  Note(kWcdmiReadVersion);
  ReadVersions(first, second, third);
  return 0;
}

uint32_t DmiListComponentsByClass(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                                        DmiString* class_string, DmiKeyList*,
                                                        DmiComponentList** list) {
  Note(kWcdmiListComponents);
  *list = nullptr;
  if (class_string == nullptr || class_string->body == nullptr) return ERROR_INVALID_PARAMETER;
  SpRequest request{};
  request.op = kSpListByClass;
  SetText(request.text, class_string->body);
  SpReply reply{};
  if (!Transact(request, &reply)) return ERROR_PIPE_NOT_CONNECTED;
  if (reply.status != 0) return reply.status;
  // Keeps the copy below within the reply's array, whatever count came back.
  uint32_t n = reply.count < kSpMaxComponents ? reply.count : kSpMaxComponents;
  // One block holds the header and one zeroed entry more than the count: two components give three
  // entries. No match is a success with count 0, not an error.
  auto* l = static_cast<DmiComponentList*>(Allocate(sizeof(DmiComponentList) + (n + 1) * sizeof(DmiComponentEntry)));
  if (l == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  l->count = n;
  l->entries = reinterpret_cast<DmiComponentEntry*>(l + 1);
  for (uint32_t i = 0; i < n; ++i) l->entries[i].component = reply.components[i];
  *list = l;
  return 0;
}

DmiFileDataList* DmiMakeFileDataList(uint32_t count, uint32_t, uint32_t) {
  Note(kWcdmiMakeFileDataList);
  // The entries start zeroed, so a data pointer the caller never fills is null and
  // DmiFreeFileDataList can pass over it.
  auto* l = static_cast<DmiFileDataList*>(Allocate(sizeof(DmiFileDataList) + count * sizeof(DmiFileEntry)));
  if (l == nullptr) return nullptr;
  l->count = count;
  l->entries = reinterpret_cast<DmiFileEntry*>(l + 1);
  return l;
}

DmiString* DmiMakeString(uint32_t length, const char* text, uint32_t, uint32_t) {
  Note(kWcdmiMakeString);
  if (text == nullptr) return nullptr;
  // The length is an upper limit: 10 with "abc" copies three characters, while 2 copies "ab".
  return NewString(text, strnlen(text, length));
}

DmiString* DmiMakeText(const char* text, uint32_t, uint32_t* error) {
  Note(kWcdmiMakeText);
  DmiString* s = text == nullptr ? nullptr : NewString(text, strlen(text));
  *error = s == nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
  return s;
}

uint32_t DmiAddComponent(uintptr_t, DmiFileDataList* files, uint32_t* component,
                                               void** error_texts) {
  Note(kWcdmiAddComponent);
  if (error_texts != nullptr) *error_texts = nullptr;
  // Only the first entry is looked at, and its string must hold the MIF's path; further entries
  // are not sent.
  if (files == nullptr || files->count < 1 || files->entries[0].data == nullptr) return ERROR_INVALID_PARAMETER;
  SpRequest request{};
  request.op = kSpAddComponent;
  SetText(request.text, files->entries[0].data->body);
  SpReply reply{};
  if (!Transact(request, &reply)) return ERROR_PIPE_NOT_CONNECTED;
  if (reply.status != 0) {
    // The provider's text becomes a string of the caller's, to be released with DmiFreeErrorTexts.
    if (error_texts != nullptr) *error_texts = NewString(reply.text, strlen(reply.text));
    return reply.status;
  }
  *component = reply.components[0];
  return 0;
}

void* DmiAllocate(uint32_t size, uint32_t, uint32_t* error) {
  Note(kWcdmiAllocate);
  void* p = Allocate(size);
  *error = p == nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
  return p;
}

void DmiFree(void* memory, uint32_t) {
  Note(kWcdmiFree);
  free(memory);
}
void DmiFreeComponentList(DmiComponentList* list, uint32_t) {
  Note(kWcdmiFreeComponentList);
  free(list);
}
void DmiFreeFileDataList(DmiFileDataList* list, uint32_t) {
  Note(kWcdmiFreeFileDataList);
  if (list == nullptr) return;
  // The list owns the strings placed in its entries, so a caller must not free them separately as
  // well.
  for (uint32_t i = 0; i < list->count; ++i) free(list->entries[i].data);
  free(list);
}
void DmiFreeErrorTexts(void* texts, uint32_t) {
  Note(kWcdmiFreeErrorTexts);
  free(texts);
}

// Gives a callback the zeroed record for its answer; once returned to the serving thread, it is no
// longer the callback's to free.
DmiAnswer* DmiMakeAnswer(uint32_t, uint32_t* error) {
  Note(kWcdmiMakeAnswer);
  auto* a = static_cast<DmiAnswer*>(Allocate(sizeof(DmiAnswer)));
  *error = a == nullptr ? ERROR_NOT_ENOUGH_MEMORY : 0;
  return a;
}

uint32_t DmiRegisterDirectInterface(DmiRegistration* registration, uintptr_t* handle,
                                                          void** version) {
  Note(kWcdmiRegisterDirect);
  // A current connection is required although the reads get a pipe of their own: the later
  // unregistration is sent over it.
  if (registration == nullptr || handle == nullptr || current == nullptr) return ERROR_INVALID_PARAMETER;
  if (version != nullptr) ReadVersions(version, nullptr, nullptr);
  auto* d = new Direct;
  d->registration = *registration;
  d->connection = current;
  // The provider's copy is ours: the caller frees its record.
  if (registration->access != nullptr) {
    // Ten pairs offered means that the first eight are copied.
    uint32_t n = registration->access->count < 8 ? registration->access->count : 8;
    memcpy(d->pairs, registration->access->pairs, n * sizeof(DmiAccessPair));
  }
  // Cleared so that the copy does not keep a pointer into the caller's memory.
  d->registration.access = nullptr;
  d->pipe = OpenProviderPipe();
  SpRequest request{};
  request.op = kSpServe;
  request.component = registration->component;
  SpReply reply{};
  if (d->pipe == INVALID_HANDLE_VALUE || !Send(d->pipe, &request, sizeof request) ||
      !Receive(d->pipe, &reply, sizeof reply)) {
    reply.status = ERROR_PIPE_NOT_CONNECTED;
  }
  // Started only after the provider's acceptance has been read, since from then on the thread is
  // the one that receives on this pipe.
  if (reply.status == 0) d->thread = CreateThread(nullptr, 0, Serve, d, 0, nullptr);
  // A refusal or a failed start leaves nothing behind here: the pipe is closed and the record
  // deleted. A provider that had accepted notices the closed pipe at its next read or
  // registration.
  if (reply.status != 0 || d->thread == nullptr) {
    if (d->pipe != INVALID_HANDLE_VALUE) CloseHandle(d->pipe);
    delete d;
    return reply.status != 0 ? reply.status : ERROR_NOT_ENOUGH_MEMORY;
  }
  *handle = reinterpret_cast<uintptr_t>(d);
  return 0;
}

// Must not be called from one of the interface's own callbacks: the provider waits for that
// callback's answer before it handles the unregistration, so neither would finish.
uint32_t DmiUnregisterDirectInterface(uintptr_t handle) {
  Note(kWcdmiUnregisterDirect);
  auto* d = reinterpret_cast<Direct*>(handle);
  if (d == nullptr) return ERROR_INVALID_HANDLE;
  // The provider closes its end of the serving connection; the thread ends.
  SpRequest request{};
  request.op = kSpUnregister;
  request.component = d->registration.component;
  SpReply reply{};
  // Goes over the process's connection, because the interface's own pipe carries requests only
  // from the provider.
  Transact(request, &reply);
  // The thread uses both the pipe and the record, hence the wait, of up to five seconds, before
  // they are released.
  WaitForSingleObject(d->thread, 5000);
  CloseHandle(d->thread);
  CloseHandle(d->pipe);
  delete d;
  // A component the provider no longer has registered gives its error status here, though the
  // local side has been released all the same.
  return reply.status;
}

}  // extern "C"
