// The DMI 2.0 component interface as naisvc and the stand-in WCDMI.DLL speak
// it: the records that cross between an instrumentation and the library, the
// ordinals of the library's entry points (it exports them by ordinal only)
// and the callbacks of a direct interface.
//
// Integers are 32-bit and addresses pointer-sized, at their natural
// alignment: on a 32-bit x86 build the registration record is 36 bytes and
// an answer record 24 (the value always at offset 16, 8 bytes wide).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Attribute data types.
constexpr uint32_t kDmiCounter64 = 2;
constexpr uint32_t kDmiInteger = 5;
constexpr uint32_t kDmiDisplayString = 8;

// Statuses the instrumentation answers with.
constexpr uint32_t kDmiOk = 0;
constexpr uint32_t kDmiAttributeNotFound = 2;
constexpr uint32_t kDmiIllegalToSet = 262;
constexpr uint32_t kDmiRowNotFound = 266;
constexpr uint32_t kDmiOutOfMemory = 267;
constexpr uint32_t kDmiValueUnknown = 269;
constexpr uint32_t kDmiFileError = 516;

// File type of a MIF named by its path.
constexpr uint32_t kDmiMifFilePathName = 2;

struct DmiString {
  uint32_t size;  // bytes in body, the terminating zero counted
  char* body;
};

struct DmiAnswer {
  uint32_t id;  // attribute id
  uint32_t reserved0;
  uint32_t type;
  uint32_t reserved1;
  uint64_t value;  // integer (low half), 64-bit counter, or the address of a DmiString
};

struct DmiKeyList {
  uint32_t count;
  DmiAnswer* keys;
};

struct DmiAccessPair {
  uint32_t group;
  uint32_t attribute;
};

struct DmiAccessList {
  uint32_t count;
  DmiAccessPair* pairs;
};

struct DmiFileEntry {
  uint32_t type;
  DmiString* data;
};

struct DmiFileDataList {
  uint32_t count;
  DmiFileEntry* entries;
};

struct DmiComponentEntry {
  uint32_t component;
  uint32_t reserved;
  DmiString* name;
};

struct DmiComponentList {
  uint32_t count;
  DmiComponentEntry* entries;
};

extern "C" {
// The direct interface: the library calls these on threads of its own.
typedef uint32_t (*DmiGetAttributeFn)(uint32_t component, uint32_t group, uint32_t attribute, uint32_t language,
                                      DmiKeyList* keys, DmiAnswer** answer);
typedef uint32_t (*DmiReserveAttributeFn)(uint32_t component, uint32_t group, uint32_t attribute,
                                          DmiKeyList* keys, DmiAnswer* value);
typedef uint32_t (*DmiSetAttributeFn)(uint32_t component, uint32_t group, uint32_t attribute, uint32_t language,
                                      DmiKeyList* keys, DmiAnswer* value);
typedef uint32_t (*DmiRowFn)(void* row);
}

struct DmiRegistration {
  uint32_t component;
  DmiGetAttributeFn get_attribute;
  DmiGetAttributeFn get_next_attribute;
  DmiReserveAttributeFn reserve_attribute;
  DmiReserveAttributeFn release_attribute;
  DmiSetAttributeFn set_attribute;
  DmiRowFn add_row;
  DmiRowFn delete_row;
  DmiAccessList* access;
};

static_assert(offsetof(DmiAnswer, type) == 8 && offsetof(DmiAnswer, value) == 16 && sizeof(DmiAnswer) == 24);
#if defined(__i386__)
static_assert(sizeof(DmiRegistration) == 36 && offsetof(DmiRegistration, access) == 32);
static_assert(sizeof(DmiString) == 8 && sizeof(DmiKeyList) == 8 && sizeof(DmiAccessList) == 8);
#endif

// Entry points of WCDMI.DLL, by ordinal.
enum WcdmiOrdinal : uint16_t {
  kWcdmiOpenManagement = 200,
  kWcdmiCloseManagement = 201,
  kWcdmiReadVersion = 202,
  kWcdmiListComponents = 206,
  kWcdmiAddComponent = 211,
  kWcdmiAttach = 251,
  kWcdmiRegisterDirect = 260,
  kWcdmiUnregisterDirect = 261,
  kWcdmiAllocate = 303,
  kWcdmiFree = 304,
  kWcdmiMakeText = 332,
  kWcdmiMakeString = 334,
  kWcdmiMakeAnswer = 342,
  kWcdmiFreeComponentList = 367,
  kWcdmiMakeFileDataList = 368,
  kWcdmiFreeFileDataList = 369,
  kWcdmiFreeErrorTexts = 373,
  kWcdmiConnect = 380,
  kWcdmiDisconnect = 381,
};

// The entry points' declarations (cdecl). Handles, connections, bindings and
// interface handles are opaque pointer-sized values; a pool argument is 0.
struct DmiConnectionRecord {
  uint8_t bytes[64];  // the library's own use
};

extern "C" {
typedef uintptr_t (*WcdmiConnectFn)(DmiConnectionRecord* record, const char* host, DmiConnectionRecord* same,
                                    uint32_t pool, uint32_t* error);
typedef uint32_t (*WcdmiAttachFn)(uintptr_t connection_or_binding, uintptr_t* binding);  // null slot: detach
typedef uint32_t (*WcdmiOpenManagementFn)(uintptr_t* handle);
typedef uint32_t (*WcdmiCloseManagementFn)(uintptr_t handle);
typedef uint32_t (*WcdmiReadVersionFn)(uintptr_t handle, void** first, void** second, void** third);
typedef uint32_t (*WcdmiListComponentsFn)(uintptr_t handle, uint32_t request_mode, uint32_t first_component,
                                          uint32_t max_count, uint32_t get_pragma, uint32_t get_description,
                                          DmiString* class_string, DmiKeyList* keys, DmiComponentList** list);
typedef DmiFileDataList* (*WcdmiMakeFileDataListFn)(uint32_t count, uint32_t unused1, uint32_t unused2);
typedef DmiString* (*WcdmiMakeStringFn)(uint32_t length, const char* text, uint32_t unused1, uint32_t unused2);
typedef uint32_t (*WcdmiAddComponentFn)(uintptr_t handle, DmiFileDataList* files, uint32_t* component,
                                        void** error_texts);
typedef void* (*WcdmiAllocateFn)(uint32_t size, uint32_t pool, uint32_t* error);
typedef void (*WcdmiFreeFn)(void* memory, uint32_t pool);
typedef uint32_t (*WcdmiRegisterDirectFn)(DmiRegistration* registration, uintptr_t* interface_handle,
                                          void** version);
typedef uint32_t (*WcdmiUnregisterDirectFn)(uintptr_t interface_handle);
typedef void (*WcdmiFreeComponentListFn)(DmiComponentList* list, uint32_t pool);
typedef void (*WcdmiFreeErrorTextsFn)(void* texts, uint32_t pool);
typedef void (*WcdmiFreeFileDataListFn)(DmiFileDataList* list, uint32_t pool);
typedef uint32_t (*WcdmiDisconnectFn)(uintptr_t binding, uint32_t pool);
typedef DmiAnswer* (*WcdmiMakeAnswerFn)(uint32_t pool, uint32_t* error);
typedef DmiString* (*WcdmiMakeTextFn)(const char* text, uint32_t pool, uint32_t* error);
}

// WCDMI.DLL's entry points, under the names wcdmi.def gives their ordinals
// (the library exports them by ordinal only).
extern "C" {
uintptr_t DmiConnect(DmiConnectionRecord* record, const char* host, DmiConnectionRecord* same, uint32_t pool,
                     uint32_t* error);
uint32_t DmiAttach(uintptr_t connection_or_binding, uintptr_t* binding);
uint32_t DmiOpenManagement(uintptr_t* handle);
uint32_t DmiCloseManagement(uintptr_t handle);
uint32_t DmiReadVersion(uintptr_t handle, void** first, void** second, void** third);
uint32_t DmiListComponentsByClass(uintptr_t handle, uint32_t request_mode, uint32_t first_component,
                                  uint32_t max_count, uint32_t get_pragma, uint32_t get_description,
                                  DmiString* class_string, DmiKeyList* keys, DmiComponentList** list);
DmiFileDataList* DmiMakeFileDataList(uint32_t count, uint32_t unused1, uint32_t unused2);
DmiString* DmiMakeString(uint32_t length, const char* text, uint32_t unused1, uint32_t unused2);
uint32_t DmiAddComponent(uintptr_t handle, DmiFileDataList* files, uint32_t* component, void** error_texts);
void* DmiAllocate(uint32_t size, uint32_t pool, uint32_t* error);
void DmiFree(void* memory, uint32_t pool);
uint32_t DmiRegisterDirectInterface(DmiRegistration* registration, uintptr_t* interface_handle, void** version);
uint32_t DmiUnregisterDirectInterface(uintptr_t interface_handle);
void DmiFreeComponentList(DmiComponentList* list, uint32_t pool);
void DmiFreeErrorTexts(void* texts, uint32_t pool);
void DmiFreeFileDataList(DmiFileDataList* list, uint32_t pool);
uint32_t DmiDisconnect(uintptr_t binding, uint32_t pool);
DmiAnswer* DmiMakeAnswer(uint32_t pool, uint32_t* error);
DmiString* DmiMakeText(const char* text, uint32_t pool, uint32_t* error);
}

// The entry points an instrumentation uses.
struct WcdmiEntryPoints {
  WcdmiConnectFn connect;                     // 380
  WcdmiAttachFn attach;                       // 251
  WcdmiOpenManagementFn open_management;      // 200
  WcdmiReadVersionFn read_version;            // 202
  WcdmiListComponentsFn list_components;      // 206
  WcdmiMakeFileDataListFn make_file_data;     // 368
  WcdmiMakeStringFn make_string;              // 334
  WcdmiAddComponentFn add_component;          // 211
  WcdmiAllocateFn allocate;                   // 303
  WcdmiRegisterDirectFn register_direct;      // 260
  WcdmiCloseManagementFn close_management;    // 201
  WcdmiFreeComponentListFn free_components;   // 367
  WcdmiFreeErrorTextsFn free_error_texts;     // 373
  WcdmiFreeFileDataListFn free_file_data;     // 369
  WcdmiFreeFn free;                           // 304
  WcdmiUnregisterDirectFn unregister_direct;  // 261
  WcdmiDisconnectFn disconnect;               // 381
  WcdmiMakeAnswerFn make_answer;              // 342
  WcdmiMakeTextFn make_text;                  // 332
};
