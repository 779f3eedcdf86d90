// ZARNPKT loaded at run time with LoadLibraryA,
// with every export looked up by its undecorated name.
#pragma once

#include <string>

#include "win32.h"
#include "zarnpkt.h"

namespace pkttest {

struct Library {
  HMODULE module = nullptr;
#define Z32I_EXPORT_POINTER(name) decltype(&::name) name = nullptr;
  Z32I_EXPORT_POINTER(Z32I_OSGetPlatformVersion)
  Z32I_EXPORT_POINTER(Z32I_IsWindowsNT)
  Z32I_EXPORT_POINTER(Z32I_IsWindows95)
  Z32I_EXPORT_POINTER(Z32I_IsWindows2000)
  Z32I_EXPORT_POINTER(Z32I_IsNTAfterWin2k)
  Z32I_EXPORT_POINTER(Z32I_Is9xAfterWin98)
  Z32I_EXPORT_POINTER(Z32I_GetLastError)
  Z32I_EXPORT_POINTER(Z32I_OpenProtocolDriver)
  Z32I_EXPORT_POINTER(Z32I_OpenAdapterA)
  Z32I_EXPORT_POINTER(Z32I_OpenAdapterW)
  Z32I_EXPORT_POINTER(Z32I_CloseAdapter)
  Z32I_EXPORT_POINTER(Z32I_MakeNdisRequest)
  Z32I_EXPORT_POINTER(Z32I_MakePrivateRequest)
  Z32I_EXPORT_POINTER(Z32I_PacketRead)
  Z32I_EXPORT_POINTER(Z32I_PacketReadEx)
  Z32I_EXPORT_POINTER(Z32I_CancelPacketRead)
  Z32I_EXPORT_POINTER(Z32I_PacketSend)
  Z32I_EXPORT_POINTER(Z32I_PacketSendEx)
  Z32I_EXPORT_POINTER(Z32I_DisableLoopback)
  Z32I_EXPORT_POINTER(Z32I_SetBPFProgram)
  Z32I_EXPORT_POINTER(Z32I_SetTimestampResolution)
  Z32I_EXPORT_POINTER(Z32I_GetTimestampInformation)
  Z32I_EXPORT_POINTER(Z32I_IoctlNdisQueryGlobalStats)
  Z32I_EXPORT_POINTER(Z32I_GetNetCardRegistryPath)
  Z32I_EXPORT_POINTER(Z32I_GetFirstAdapterRegistryInfo)
  Z32I_EXPORT_POINTER(Z32I_GetNextAdapterRegistryInfo)
  Z32I_EXPORT_POINTER(Z32I_GetAdapterRegistryInfoBySubkeyIndex)
  Z32I_EXPORT_POINTER(Z32I_GetAdapterRegistryInfoBySubkey)
  Z32I_EXPORT_POINTER(Z32I_GetAdapterRegistryInfo)
#undef Z32I_EXPORT_POINTER

  // Loads the library (its process attach runs); false when the machine refuses it.
  bool load();
  // Unloads it (its process detach runs).
  void unload();
  ~Library() { unload(); }
};

// The library file under test.
const char* library_path();

}  // namespace pkttest
