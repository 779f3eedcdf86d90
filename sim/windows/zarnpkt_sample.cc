// A first program against ZARNPKT.DLL, for the stand-in protocol driver under
// Wine: list the installed adapters from the registry (the library opens each
// to learn whether it can, installing and starting its driver), open the
// first of the maker's adapters that opened, ask its address, and read one
// frame, which the stand-in is told to deliver through its control device (on
// a real machine the network does it).
//   zarnpkt_sample [adapter]        default: the first of the maker's adapters listed
#include <cstdio>
#include <string>
#include <vector>

#include "control.h"
#include "ndis.h"
#include "win32.h"
#include "zarnpkt.h"

namespace {

// The stand-in plays the network: a broadcast frame arrives on adapter 0.
bool deliver_frame(const char* driver) {
  char path[64];
  snprintf(path, sizeof path, "\\\\.\\%sCtl", driver);
  HANDLE control = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (control == INVALID_HANDLE_VALUE) return false;
  static ZsimFrame frame{};
  const uint8_t bytes[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x00, 0x5a, 0x52, 0x4e, 0x99,
                           0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
  frame.adapter = 0;
  frame.length = sizeof bytes;
  memcpy(frame.data, bytes, sizeof bytes);
  DWORD done = 0;
  BOOL ok = DeviceIoControl(control, ZSIM_DELIVER, &frame, sizeof frame, nullptr, 0, &done, nullptr);
  CloseHandle(control);
  return ok != 0;
}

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
  if (!deliver_frame(Z32I_IsWindows2000() ? "ZARNPKT5" : "ZARNPKT4")) printf("the stand-in sent no frame\n");
  int result = 0;
  if (WaitForSingleObject(overlapped.hEvent, 5000) == WAIT_OBJECT_0 &&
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
