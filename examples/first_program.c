/* A first program against ZARNPKT.DLL: list the adapters the registry names,
   open the first one the library could open, ask its address, wait for one
   frame. docs/first-program.md builds and runs it. */
#include <stdio.h>

#include "zarnpkt.h"   /* with <windows.h> */
#include <ntddndis.h>  /* the platform's NDIS request types and object identifiers */

int main(void) {
  static Z32I_ADAPTER_RECORD record;
  static unsigned char frame[Z32I_PACKET_HEADER_SIZE + 1514]; /* a packet buffer: header, then data */
  Z32I_PACKET_BUFFER* packet = (Z32I_PACKET_BUFFER*)frame;
  Z32I_REQUEST_RECORD request = {0};
  OVERLAPPED overlapped = {0};
  unsigned char mac[6];
  char name[8 + sizeof record.AdapterName] = "";
  DWORD result, bytes = 0, i;
  HANDLE adapter;

  for (result = Z32I_GetFirstAdapterRegistryInfo(&record); result == ERROR_SUCCESS;
       result = Z32I_GetNextAdapterRegistryInfo(&record)) {
    printf("%s: %s, open status %lu\n", record.Title, record.AdapterName, (unsigned long)record.OpenStatus);
    if (name[0] == 0 && record.OpenStatus == 0) /* NT opens "\Device\" + the name, 9x the name itself */
      sprintf(name, "%s%s", Z32I_IsWindowsNT() ? "\\Device\\" : "", record.AdapterName);
  }
  if (result != ERROR_NO_MORE_ITEMS) printf("the walk ended with error %lu\n", (unsigned long)result);
  adapter = name[0] ? Z32I_OpenAdapterA(name) : INVALID_HANDLE_VALUE;
  if (adapter == INVALID_HANDLE_VALUE || adapter == NULL) {
    printf("no adapter opened (last error %lu)\n", (unsigned long)Z32I_GetLastError());
    return 1;
  }
  overlapped.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  request.RequestType = NdisRequestQueryInformation;
  request.Oid = OID_802_3_CURRENT_ADDRESS;
  request.InformationBuffer = mac;
  request.InformationBufferLength = sizeof mac;
  result = Z32I_MakeNdisRequest(adapter, &request, &overlapped, TRUE);
  if (result != 0) printf("address query: status 0x%08lX\n", (unsigned long)result);
  else printf("%s: address %02X:%02X:%02X:%02X:%02X:%02X\n", name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);

  packet->DataLength = sizeof frame - Z32I_PACKET_HEADER_SIZE;
  result = Z32I_PacketRead(adapter, packet, &bytes, &overlapped, TRUE); /* waits for a frame */
  if (result != 0) printf("read: error %lu\n", (unsigned long)result);
  else {
    printf("read a frame of %lu bytes:", (unsigned long)(bytes - Z32I_PACKET_HEADER_SIZE));
    for (i = Z32I_PACKET_HEADER_SIZE; i < bytes && i < Z32I_PACKET_HEADER_SIZE + 14; ++i) printf(" %02X", frame[i]);
    printf("\n");
  }
  CloseHandle(overlapped.hEvent);
  Z32I_CloseAdapter(adapter);
  return result == 0 ? 0 : 1;
}
