// The DMI component through WCDMI.DLL, whose entry points come in by
// ordinal through the program's import table (wcdmi_imports.def), and the
// direct interface's callbacks, served one at a time: every query shares one
// completion event.
#include "naisvc.h"

#include "nai_component.h"
#include "naisvc_state.h"
#include "win32.h"

// WCDMI.DLL's entry points, under the names wcdmi_imports.def gives their
// ordinals.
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

namespace {

const WcdmiEntryPoints entries{DmiConnect,
                               DmiAttach,
                               DmiOpenManagement,
                               DmiReadVersion,
                               DmiListComponentsByClass,
                               DmiMakeFileDataList,
                               DmiMakeString,
                               DmiAddComponent,
                               DmiAllocate,
                               DmiRegisterDirectInterface,
                               DmiCloseManagement,
                               DmiFreeComponentList,
                               DmiFreeErrorTexts,
                               DmiFreeFileDataList,
                               DmiFree,
                               DmiUnregisterDirectInterface,
                               DmiDisconnect,
                               DmiMakeAnswer,
                               DmiMakeText};
naisvc::Registration registration;
CRITICAL_SECTION read_lock;

naisvc::Instrumentation Reader() { return naisvc::Instrumentation{&entries, &adapter_table, AdapterQuerier()}; }

extern "C" uint32_t GetAttribute(uint32_t, uint32_t group, uint32_t attribute, uint32_t, DmiKeyList* keys,
                                 DmiAnswer** answer) {
  EnterCriticalSection(&read_lock);
  uint32_t status = naisvc::GetAttribute(Reader(), group, attribute, keys, answer);
  LeaveCriticalSection(&read_lock);
  return status;
}

extern "C" uint32_t GetNextAttribute(uint32_t, uint32_t group, uint32_t attribute, uint32_t, DmiKeyList* keys,
                                     DmiAnswer** answer) {
  EnterCriticalSection(&read_lock);
  uint32_t status = naisvc::GetNextAttribute(Reader(), group, attribute, keys, answer);
  LeaveCriticalSection(&read_lock);
  return status;
}

extern "C" uint32_t ReserveAttribute(uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer*) { return kDmiOk; }
extern "C" uint32_t SetAttribute(uint32_t, uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer*) {
  return kDmiIllegalToSet;
}
extern "C" uint32_t RowChange(void*) { return kDmiOk; }

constexpr naisvc::DirectCallbacks kCallbacks{GetAttribute,     GetNextAttribute, ReserveAttribute, ReserveAttribute,
                                             SetAttribute,     RowChange,        RowChange};

}  // namespace

uint32_t RegisterComponent() {
  InitializeCriticalSection(&read_lock);
  naisvc::MifPathFor(ProgramPath(), registration.mif_path);
  naisvc::Pause pause{nullptr, [](void*, uint32_t ms) { Sleep(ms); }};
  return naisvc::RegisterComponent(entries, kCallbacks, pause, &registration);
}

void UnregisterComponent() { naisvc::UnregisterComponent(entries, &registration); }
