// A program against ZARNPKT.DLL through its public headers only, for the
// stand-in protocol driver under Wine: list the installed adapters from the
// registry (the library opens each to learn whether it can, installing and
// starting its driver), open the first of the maker's adapters that opened,
// ask its address, and read one frame. On a real machine the network sends
// the frame; here zarnsim_frame.exe delivers it through the stand-in's control
// device once the read waits (sim/windows/run-with-frame.sh runs both).
//   zarnpkt_sample [adapter]        default: the first of the maker's adapters listed
#include <stdio.h>

#include <string>
#include <vector>

#include "zarnpkt.h"    // with <windows.h>
#include <ntddndis.h>  // the platform's NDIS request types and object identifiers

namespace {

// Lists the adapters of the registry; the open name of the first of the
// maker's adapters that the library could open, or "".
std::string list_adapters() {
  printf("adapters in HKLM\\%s:\n", Z32I_GetNetCardRegistryPath());
  std::string chosen;
  Z32I_ADAPTER_RECORD record{};
  DWORD result = Z32I_GetFirstAdapterRegistryInfo(&record);
  for (; result == ERROR_SUCCESS; result = Z32I_GetNextAdapterRegistryInfo(&record)) {
    printf("  %s: %s, PCI %04X:%04X, open status %lu\n", record.Title, record.AdapterName, record.VendorId,
           record.DeviceId, static_cast<unsigned long>(record.OpenStatus));
    if (chosen.empty() && record.VendorId == TORVIN_VENDOR_ID && record.OpenStatus == 0) {
      chosen = Z32I_IsWindowsNT() ? std::string("\\Device\\") + record.AdapterName : record.AdapterName;
    }
  }
  if (result != ERROR_NO_MORE_ITEMS) printf("  (the walk ended with error %lu)\n", static_cast<unsigned long>(result));
  return chosen;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string listed = list_adapters();
  const std::string name = argc > 1 ? argv[1] : listed;
  if (name.empty()) {
    printf("none of the maker's adapters opened\n");
    return 1;
  }
  HANDLE adapter = Z32I_OpenAdapterA(name.c_str());
  if (adapter == INVALID_HANDLE_VALUE || adapter == nullptr) {
    printf("cannot open %s: error %lu\n", name.c_str(), Z32I_GetLastError());
    return 1;
  }
  printf("opened %s through %s\n", name.c_str(), Z32I_IsWindows2000() ? "ZARNPKT5" : "ZARNPKT4");

  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint8_t address[6] = {};
  Z32I_REQUEST_RECORD request{};
  request.RequestType = NdisRequestQueryInformation;
  request.Oid = OID_802_3_CURRENT_ADDRESS;
  request.InformationBuffer = address;
  request.InformationBufferLength = sizeof address;
  DWORD status = Z32I_MakeNdisRequest(adapter, &request, &overlapped, TRUE);
  if (status != 0) {
    printf("address query failed: 0x%08lX\n", status);
  } else {
    printf("address %02X:%02X:%02X:%02X:%02X:%02X\n", address[0], address[1], address[2], address[3], address[4],
           address[5]);
  }

  std::vector<uint8_t> storage(Z32I_PACKET_HEADER_SIZE + 1514);
  auto* packet = reinterpret_cast<Z32I_PACKET_BUFFER*>(storage.data());
  packet->DataLength = 1514;
  DWORD bytes = 0;
  Z32I_PacketRead(adapter, packet, &bytes, &overlapped, FALSE);  // started; completes when a frame comes
  int result = 0;
  if (WaitForSingleObject(overlapped.hEvent, 60000) == WAIT_OBJECT_0 &&
      GetOverlappedResult(adapter, &overlapped, &bytes, FALSE)) {
    printf("read a frame of %lu bytes:", static_cast<unsigned long>(packet->DriverResult2));
    for (DWORD i = 0; i < packet->DriverResult2; ++i) printf(" %02X", packet->Data[i]);
    printf("\n");
  } else {
    printf("no frame\n");
    Z32I_CancelPacketRead(adapter, packet);
    result = 1;
  }
  CloseHandle(overlapped.hEvent);
  Z32I_CloseAdapter(adapter);
  return result;
}
