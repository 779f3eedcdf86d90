// A stand-in for the system's network configuration object (CLSID_CNetCfg),
// registered in the test prefix in place of Wine's stub: INetCfg with its
// write lock, the components laid out in the registry (netcfg_state.h),
// their classes and class setup. DeInstall takes effect on Apply, as on the
// real thing. Every call is logged for the tests.
#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "netcfg_state.h"
#include "win32.h"

namespace {

// Serves the configuration object over COM, with the registry as its store. DllGetClassObject
// hands out one static factory, which creates a Config; Config looks up components and hands out
// NetClass objects that share its state. A removal needs Initialize and AcquireWriteLock first,
// then DeInstall, which only queues the id on the Config, and at last Apply, which deletes the
// registry keys. This counter of live objects decides whether the DLL may be unloaded.
LONG g_objects = 0;

// Characters from 128 up become '?', and a null pointer gives an empty string.
std::string narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
  return out;
}

// The copy comes from CoTaskMemAlloc because the caller frees it with CoTaskMemFree, as COM
// expects of returned strings.
LPWSTR task_copy(const std::string& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[text.size()] = 0;
  return out;
}

// A missing value or one of another type reads as an empty string, which callers take to mean an
// absent component or no lock holder.
std::string read_text(HKEY root, const char* key, const char* value) {
  char buffer[1024] = {};
  DWORD size = sizeof buffer - 1;
  if (RegGetValueA(root, key, value, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return "";
  return buffer;
}

void log_line(const std::string& line) {
  // Appending is a read followed by a write of the whole value. The named mutex keeps two
  // processes from doing this at once and losing a line.
  HANDLE guard = CreateMutexA(nullptr, FALSE, "ZarnSimNetCfgLogGuard");
  if (guard != nullptr) WaitForSingleObject(guard, 5000);
  std::string log = read_text(HKEY_LOCAL_MACHINE, kNetCfgKey, "Log") + line + "\n";
  RegSetKeyValueA(HKEY_LOCAL_MACHINE, kNetCfgKey, "Log", REG_SZ, log.c_str(), static_cast<DWORD>(log.size() + 1));
  if (guard != nullptr) {
    ReleaseMutex(guard);
    CloseHandle(guard);
  }
}

// The hex digits are upper case and padded, so Data1 of 0x1A2B prints as 00001A2B. known_class and
// DeInstall compare this text exactly, letter case included.
std::string guid_text(const GUID& guid) {
  char text[64];
  snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
           guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

bool known_class(const std::string& text) { return text == kClassNet || text == kClassNetTrans; }

// One interface an object answers for: its identifier and the object seen as it.
struct Face {
  const IID* iid;
  // An object with two interfaces has a different address for each, and void* forgets the type, so
  // this must be the result of a static_cast to the interface named by iid.
  void* as;
};

// Reference counting and QueryInterface shared by the objects below.
template <typename Self>
struct Counted {
  // A new object starts with one reference, owned by its creator.
  LONG references = 1;
  Counted() { InterlockedIncrement(&g_objects); }
  // It must be virtual: release() deletes through this base, and the derived destructor has to run
  // to give up its mutex or its Config.
  virtual ~Counted() { InterlockedDecrement(&g_objects); }
  ULONG add() { return static_cast<ULONG>(InterlockedIncrement(&references)); }
  ULONG release() {
    // The count is kept in a local because the member is gone after the delete.
    LONG left = InterlockedDecrement(&references);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  // The first face listed also answers for IUnknown.
  HRESULT query(REFIID riid, void** out, std::initializer_list<Face> faces) {
    for (const Face& face : faces) {
      // COM compares IUnknown pointers to tell objects apart, so the answer for IUnknown must be
      // the same pointer each time; tying it to the first face ensures that.
      if (riid == *face.iid || (riid == IID_IUnknown && &face == faces.begin())) {
        *out = face.as;
        add();
        return S_OK;
      }
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
};

struct Config;

// Holds copies of the id and class read when it was found. It keeps no link to the Config, so it
// can outlive it, and it does not notice a later removal.
struct Component : INetCfgComponent, Counted<Component> {
  std::string id, class_text;
  Component(std::string i, std::string c) : id(std::move(i)), class_text(std::move(c)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query(riid, out, {{&IID_INetCfgComponent, static_cast<INetCfgComponent*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override {
    *name = task_copy(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetHelpText(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* out) override {
    *out = task_copy(id);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(LPDWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInstanceGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPnpDevNodeId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClassGuid(GUID* guid) override {
    // Widening character by character is enough for the plain ASCII of a GUID string; text that
    // does not parse ends in E_FAIL.
    std::wstring wide(class_text.begin(), class_text.end());
    log_line("GetClassGuid " + id);
    return CLSIDFromString(wide.c_str(), guid) == NOERROR ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetBindName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDeviceStatus(ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenParamKey(HKEY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RaisePropertyUi(HWND, DWORD, IUnknown*) override { return E_NOTIMPL; }
};

// Holds the state of one client's session: whether it is initialized, whether it has the write
// lock, and which removals are pending. NetClass reads and changes the same fields.
struct Config : INetCfg, INetCfgLock, Counted<Config> {
  // Each Config opens the mutex by the same name, so the write lock also holds between processes.
  // It is created unowned; only AcquireWriteLock takes it.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kNetCfgLockName);
  // Here locked means that this object holds the lock, not that somebody does.
  bool locked = false, initialized = false;
  std::vector<std::string> removals;  // components to remove on Apply

  ~Config() override {
    // A client that drops its last reference while holding the lock must not keep others out.
    if (locked) ReleaseMutex(mutex);
    if (mutex != nullptr) CloseHandle(mutex);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query(riid, out, {{&IID_INetCfg, static_cast<INetCfg*>(this)},
                             {&IID_INetCfgLock, static_cast<INetCfgLock*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  // INetCfg
  HRESULT STDMETHODCALLTYPE Initialize(PVOID) override {
    // Logging comes before the checks, so refused calls show up in the log too.
    log_line("Initialize");
    if (initialized) return NETCFG_E_ALREADY_INITIALIZED;
    initialized = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Uninitialize() override {
    log_line("Uninitialize");
    if (!initialized) return NETCFG_E_NOT_INITIALIZED;
    initialized = false;
    // Removals that were never applied are dropped and do not carry over to a later Initialize.
    removals.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Apply() override {
    log_line("Apply");
    if (!initialized) return NETCFG_E_NOT_INITIALIZED;
    if (!locked) return NETCFG_E_NO_WRITE_LOCK;
    for (const std::string& id : removals) {
      // The result is ignored, so an id queued twice does no harm: the second delete finds
      // nothing. From here on FindComponent reports the component as absent.
      RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kNetCfgComponentsKey) + "\\" + id).c_str());
    }
    removals.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    log_line("Cancel");
    // Only the pending removals go; the session stays initialized and keeps its lock.
    removals.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumComponents(const GUID*, IEnumNetCfgComponent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR inf_id, INetCfgComponent** out) override;
  HRESULT STDMETHODCALLTYPE QueryNetCfgClass(const GUID* guid, REFIID riid, void** out) override;

  // INetCfgLock
  HRESULT STDMETHODCALLTYPE AcquireWriteLock(DWORD timeout, LPCWSTR client, LPWSTR* holder) override {
    if (holder != nullptr) *holder = nullptr;
    // A Windows mutex lets its owning thread in again, so without this check a second call would
    // succeed and then need two releases.
    if (locked) return NETCFG_E_ALREADY_INITIALIZED;
    const DWORD waited = WaitForSingleObject(mutex, timeout);
    std::string line = "AcquireWriteLock " + std::to_string(timeout) + " " + narrow(client);
    // WAIT_ABANDONED means the former owner ended without releasing the mutex; ownership has still
    // passed to this thread, so it counts as taken.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      const std::string current = read_text(HKEY_LOCAL_MACHINE, kNetCfgKey, "LockHolder");
      log_line(line + " refused, held by " + current);
      if (holder != nullptr) *holder = task_copy(current);
      // S_FALSE passes SUCCEEDED, so callers must compare with S_OK to know they hold the lock.
      return S_FALSE;
    }
    locked = true;
    const std::string name = narrow(client);
    RegSetKeyValueA(HKEY_LOCAL_MACHINE, kNetCfgKey, "LockHolder", REG_SZ, name.c_str(),
                    static_cast<DWORD>(name.size() + 1));
    log_line(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseWriteLock() override {
    log_line("ReleaseWriteLock");
    if (!locked) return S_FALSE;
    // The name is cleared while the mutex is still held; done afterwards, it could wipe out the
    // name the next holder has just written.
    RegSetKeyValueA(HKEY_LOCAL_MACHINE, kNetCfgKey, "LockHolder", REG_SZ, "", 1);
    locked = false;
    ReleaseMutex(mutex);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsWriteLocked(LPWSTR* holder) override {
    // Goes by the recorded name and leaves the mutex alone, so asking never takes the lock, and a
    // lock held by this object is reported as well.
    const std::string current = read_text(HKEY_LOCAL_MACHINE, kNetCfgKey, "LockHolder");
    if (holder != nullptr) *holder = current.empty() ? nullptr : task_copy(current);
    return current.empty() ? S_FALSE : S_OK;
  }
};

// A class of components: its lookups and its setup.
struct NetClass : INetCfgClass, INetCfgClassSetup, Counted<NetClass> {
  // Counted reference: the Config stays alive as long as one of its classes does, even after the
  // client has released it.
  Config* config;
  std::string class_text;
  NetClass(Config* c, std::string t) : config(c), class_text(std::move(t)) { config->AddRef(); }
  ~NetClass() override { config->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    return query(riid, out, {{&IID_INetCfgClass, static_cast<INetCfgClass*>(this)},
                             {&IID_INetCfgClassSetup, static_cast<INetCfgClassSetup*>(this)}});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }
  HRESULT STDMETHODCALLTYPE FindComponent(LPCWSTR inf_id, INetCfgComponent** out) override {
    return config->FindComponent(inf_id, out);
  }
  HRESULT STDMETHODCALLTYPE EnumComponents(IEnumNetCfgComponent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SelectAndInstall(HWND, OBO_TOKEN*, INetCfgComponent**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Install(LPCWSTR, OBO_TOKEN*, DWORD, DWORD, LPCWSTR, LPCWSTR,
                                    INetCfgComponent**) override {
    return E_NOTIMPL;
  }
  // Queues a removal without touching the registry's components. The call is logged before its
  // arguments are checked, so a null component appears as "(none)".
  HRESULT STDMETHODCALLTYPE DeInstall(INetCfgComponent* component, OBO_TOKEN* obo, LPWSTR* refs) override {
    if (refs != nullptr) *refs = nullptr;
    // The cast is valid only for components created by FindComponent in this DLL.
    auto* ours = static_cast<Component*>(component);
    std::string line = "DeInstall " + (ours != nullptr ? ours->id : std::string("(none)"));
    if (obo != nullptr) {
      line += " obo " + std::to_string(static_cast<int>(obo->Type));
      if (obo->pncc != nullptr || obo->pszwManufacturer != nullptr || obo->pszwProduct != nullptr ||
          obo->pszwDisplayName != nullptr) {
        line += " with details";
      }
    }
    log_line(line);
    if (component == nullptr || obo == nullptr) return E_POINTER;
    if (!config->initialized) return NETCFG_E_NOT_INITIALIZED;
    if (!config->locked) return NETCFG_E_NO_WRITE_LOCK;
    // A component can be removed only through the class it belongs to.
    if (ours->class_text != class_text) return E_INVALIDARG;
    DWORD answer = 0, size = sizeof answer;
    // A test can make removal fail by setting this value: 0x80004005 is returned as it is and
    // nothing is queued. A missing value or a success code such as 0 lets the removal go on.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kNetCfgKey, "DeInstallStatus", RRF_RT_REG_DWORD, nullptr, &answer, &size) ==
            ERROR_SUCCESS &&
        FAILED(static_cast<HRESULT>(answer))) {
      return static_cast<HRESULT>(answer);
    }
    config->removals.push_back(ours->id);
    return S_OK;
  }
};

// A component exists if its registry key has a non-empty Class value. An absent one gives S_FALSE
// with a null pointer, so success alone does not mean there is an object.
HRESULT Config::FindComponent(LPCWSTR inf_id, INetCfgComponent** out) {
  *out = nullptr;
  const std::string id = narrow(inf_id);
  const std::string class_text =
      read_text(HKEY_LOCAL_MACHINE, (std::string(kNetCfgComponentsKey) + "\\" + id).c_str(), "Class");
  log_line("FindComponent " + id + (class_text.empty() ? " absent" : " found"));
  if (!initialized) return NETCFG_E_NOT_INITIALIZED;
  if (class_text.empty()) return S_FALSE;
  *out = new Component(id, class_text);
  return S_OK;
}

HRESULT Config::QueryNetCfgClass(const GUID* guid, REFIID riid, void** out) {
  *out = nullptr;
  const std::string text = guid_text(*guid);
  log_line("QueryNetCfgClass " + text);
  if (!initialized) return NETCFG_E_NOT_INITIALIZED;
  if (!known_class(text)) return E_INVALIDARG;
  auto* net_class = new NetClass(this, text);
  // The count goes from 1 to 2 here and back to 1 at the Release, leaving the caller's reference.
  // If the interface is unknown, it goes from 1 to 0 and the object is deleted.
  HRESULT status = net_class->QueryInterface(riid, out);
  net_class->Release();
  return status;
}

// The single instance is static and never deleted, so its reference counts are fixed numbers and
// it does not add to g_objects.
struct Factory : IClassFactory {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    *out = nullptr;
    // The objects cannot be made part of an outer object, so aggregation is refused before
    // anything is created.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* config = new Config;
    HRESULT status = config->QueryInterface(riid, out);
    config->Release();
    return status;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (clsid != CLSID_CNetCfg) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(riid, out);
}

// Only Config, NetClass and Component objects hold the DLL in memory; the factory and LockServer
// do not count.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

}  // extern "C"
