/*
 * Loads the library under test and fills one function pointer per export, then frees it again. The
 * member names double as export names, so the list here must match the one in the header.
 */
#include "library_loader.h"

namespace pkttest {

const char* library_path() { return ZARNPKT_PATH; }

bool Library::load() {
  module = LoadLibraryA(library_path());
  // Returns straight away, so the caller can still read LoadLibraryA's error from GetLastError.
  if (module == nullptr) return false;
  bool all = true;
// Looks up the export named like the member. A missing one makes load() return false, but the
// other lookups still run and the module stays loaded until unload().
#define Z32I_LOOKUP(name)                                                              \
  name = reinterpret_cast<decltype(name)>(reinterpret_cast<void*>(GetProcAddress(module, #name))); \
  all = all && name != nullptr;
  Z32I_LOOKUP(Z32I_OSGetPlatformVersion)
  Z32I_LOOKUP(Z32I_IsWindowsNT)
  Z32I_LOOKUP(Z32I_IsWindows95)
  Z32I_LOOKUP(Z32I_IsWindows2000)
  Z32I_LOOKUP(Z32I_IsNTAfterWin2k)
  Z32I_LOOKUP(Z32I_Is9xAfterWin98)
  Z32I_LOOKUP(Z32I_GetLastError)
  Z32I_LOOKUP(Z32I_OpenProtocolDriver)
  Z32I_LOOKUP(Z32I_OpenAdapterA)
  Z32I_LOOKUP(Z32I_OpenAdapterW)
  Z32I_LOOKUP(Z32I_CloseAdapter)
  Z32I_LOOKUP(Z32I_MakeNdisRequest)
  Z32I_LOOKUP(Z32I_MakePrivateRequest)
  Z32I_LOOKUP(Z32I_PacketRead)
  Z32I_LOOKUP(Z32I_PacketReadEx)
  Z32I_LOOKUP(Z32I_CancelPacketRead)
  Z32I_LOOKUP(Z32I_PacketSend)
  Z32I_LOOKUP(Z32I_PacketSendEx)
  Z32I_LOOKUP(Z32I_DisableLoopback)
  Z32I_LOOKUP(Z32I_SetBPFProgram)
  Z32I_LOOKUP(Z32I_SetTimestampResolution)
  Z32I_LOOKUP(Z32I_GetTimestampInformation)
  Z32I_LOOKUP(Z32I_IoctlNdisQueryGlobalStats)
  Z32I_LOOKUP(Z32I_GetNetCardRegistryPath)
  Z32I_LOOKUP(Z32I_GetFirstAdapterRegistryInfo)
  Z32I_LOOKUP(Z32I_GetNextAdapterRegistryInfo)
  Z32I_LOOKUP(Z32I_GetAdapterRegistryInfoBySubkeyIndex)
  Z32I_LOOKUP(Z32I_GetAdapterRegistryInfoBySubkey)
  Z32I_LOOKUP(Z32I_GetAdapterRegistryInfo)
#undef Z32I_LOOKUP
  return all;
}

// Clearing the handle makes a second call, such as the destructor's, do nothing. The function
// pointers keep their old values and must not be called after this.
void Library::unload() {
  if (module != nullptr) FreeLibrary(module);
  module = nullptr;
}

}  // namespace pkttest
