// The DMI component through WCDMI.DLL, its entry points resolved by ordinal,
// and the direct interface's callbacks, served one at a time: every query
// shares one completion event.
#include "naisvc.h"

#include "nai_component.h"
#include "naisvc_state.h"
#include "win32.h"

namespace {

WcdmiEntryPoints entries;
bool resolved = false;
naisvc::Registration registration;
CRITICAL_SECTION read_lock;

template <typename T>
bool Resolve(HMODULE library, WORD ordinal, T* slot) {
  *slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal))));
  return *slot != nullptr;
}

bool ResolveEntries() {
  if (resolved) return true;
  HMODULE library = LoadLibraryA("WCDMI.DLL");
  if (library == nullptr) return false;
  WcdmiEntryPoints& e = entries;
  resolved = Resolve(library, kWcdmiConnect, &e.connect) && Resolve(library, kWcdmiAttach, &e.attach) &&
             Resolve(library, kWcdmiOpenManagement, &e.open_management) &&
             Resolve(library, kWcdmiReadVersion, &e.read_version) &&
             Resolve(library, kWcdmiListComponents, &e.list_components) &&
             Resolve(library, kWcdmiMakeFileDataList, &e.make_file_data) &&
             Resolve(library, kWcdmiMakeString, &e.make_string) &&
             Resolve(library, kWcdmiAddComponent, &e.add_component) &&
             Resolve(library, kWcdmiAllocate, &e.allocate) &&
             Resolve(library, kWcdmiRegisterDirect, &e.register_direct) &&
             Resolve(library, kWcdmiCloseManagement, &e.close_management) &&
             Resolve(library, kWcdmiFreeComponentList, &e.free_components) &&
             Resolve(library, kWcdmiFreeErrorTexts, &e.free_error_texts) &&
             Resolve(library, kWcdmiFreeFileDataList, &e.free_file_data) && Resolve(library, kWcdmiFree, &e.free) &&
             Resolve(library, kWcdmiUnregisterDirect, &e.unregister_direct) &&
             Resolve(library, kWcdmiDisconnect, &e.disconnect) &&
             Resolve(library, kWcdmiMakeAnswer, &e.make_answer) && Resolve(library, kWcdmiMakeText, &e.make_text);
  return resolved;
}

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
  if (!ResolveEntries()) return 1;
  naisvc::MifPathFor(ProgramPath(), registration.mif_path);
  naisvc::Pause pause{nullptr, [](void*, uint32_t ms) { Sleep(ms); }};
  return naisvc::RegisterComponent(entries, kCallbacks, pause, &registration);
}

void UnregisterComponent() {
  if (resolved) naisvc::UnregisterComponent(entries, &registration);
}
