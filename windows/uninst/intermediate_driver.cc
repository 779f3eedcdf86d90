// The intermediate driver goes in two halves: its protocol is uninstalled
// through the network configuration interface (under its write lock), then
// both of its services are stopped and deleted, whatever happened before.
#include "cleanup_rules.h"
#include "uninst.h"

namespace zarnu {
namespace {

// The write lock records this text as its holder; another program that fails to get the lock is
// given it, so it can tell the user who to wait for.
constexpr wchar_t kLockHolderWide[] = L"ZARNDiag";
constexpr wchar_t kProtocolComponentWide[] = L"ZARNIMTP";

// Removes the protocol component when it is there; its status.
HRESULT DeinstallProtocol(INetCfg* config) {
  // When the protocol is not installed FindComponent answers S_FALSE without a component. That
  // passes up as a success code, so nothing to remove does not count as a failure.
  INetCfgComponent* component = nullptr;
  HRESULT status = config->FindComponent(kProtocolComponentWide, &component);
  if (status != S_OK || component == nullptr) return status;
  GUID class_guid;
  INetCfgClass* net_class = nullptr;
  INetCfgClassSetup* setup = nullptr;
  status = component->GetClassGuid(&class_guid);
  if (SUCCEEDED(status)) {
    status = config->QueryNetCfgClass(&class_guid, IID_INetCfgClass, reinterpret_cast<void**>(&net_class));
  }
  // DeInstall belongs to the class's setup interface, hence the chain from the component to its
  // class GUID, to the class object, to INetCfgClassSetup. The first failing step skips the rest.
  if (SUCCEEDED(status)) status = net_class->QueryInterface(IID_INetCfgClassSetup, reinterpret_cast<void**>(&setup));
  if (SUCCEEDED(status)) {
    // With OBO_USER the removal is done for the user, not for another component, so the token's
    // other fields stay zero.
    OBO_TOKEN on_behalf_of{};
    on_behalf_of.Type = OBO_USER;
    status = setup->DeInstall(component, &on_behalf_of, nullptr);
    // DeInstall changes only the loaded configuration; Apply makes the change take effect.
    if (SUCCEEDED(status)) status = config->Apply();
  }
  // A pointer still null marks a step that was never reached, so this releases exactly what was
  // obtained.
  if (setup != nullptr) setup->Release();
  if (net_class != nullptr) net_class->Release();
  component->Release();
  return status;
}

// The stop request's result is ignored because a service that is not running refuses it and must
// be deleted all the same.
void StopAndDelete(SC_HANDLE manager, const char* name) {
  SC_HANDLE service = OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  if (service == nullptr) return;
  SERVICE_STATUS status;
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  DeleteService(service);
  CloseServiceHandle(service);
}

}  // namespace

HRESULT RemoveIntermediateDriver() {
  const HRESULT com = CoInitialize(nullptr);
  INetCfg* config = nullptr;
  INetCfgLock* lock = nullptr;
  bool locked = false, initialized = false;
  HRESULT status = CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                                    reinterpret_cast<void**>(&config));
  if (SUCCEEDED(status)) status = config->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock));
  if (SUCCEEDED(status)) {
    LPWSTR holder = nullptr;
    status = lock->AcquireWriteLock(kWriteLockTimeoutMs, kLockHolderWide, &holder);
    if (holder != nullptr) CoTaskMemFree(holder);
    // S_FALSE means that the lock is held elsewhere, yet it passes SUCCEEDED. Made a failure here,
    // it keeps `locked` false and the configuration untouched.
    if (status == S_FALSE) status = NETCFG_E_NO_WRITE_LOCK;
    locked = SUCCEEDED(status);
  }
  if (SUCCEEDED(status)) {
    status = config->Initialize(nullptr);
    initialized = SUCCEEDED(status);
  }
  if (SUCCEEDED(status)) status = DeinstallProtocol(config);
  // Undone in reverse order: the configuration is closed while the lock is still held, and COM
  // goes last because the interfaces above need it.
  if (initialized) config->Uninitialize();
  if (locked) lock->ReleaseWriteLock();
  if (lock != nullptr) lock->Release();
  if (config != nullptr) config->Release();
  if (SUCCEEDED(com)) CoUninitialize();

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager != nullptr) {
    StopAndDelete(manager, kProtocolComponent);
    StopAndDelete(manager, kMiniportComponent);
    CloseServiceHandle(manager);
  }
  // This tells only how the protocol half went; the service half does not alter it.
  return status;
}

}  // namespace zarnu
