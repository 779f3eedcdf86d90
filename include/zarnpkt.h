// ZARNPKT: the packet driver library's public interface. Programs reach the
// package's NDIS protocol driver through it: open an adapter, make NDIS and
// driver-private requests, read and send raw frames, install a packet filter.
//
// The records, codes and identifiers are in zarnpkt_records.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarnpkt_records.h"

#include <windows.h>

#define Z32I_CALL __cdecl

extern "C" {

// Platform tests and last error.
DWORD Z32I_CALL Z32I_OSGetPlatformVersion(DWORD platform_id);
BOOLEAN Z32I_CALL Z32I_IsWindowsNT(void);
BOOLEAN Z32I_CALL Z32I_IsWindows95(void);
BOOLEAN Z32I_CALL Z32I_IsWindows2000(void);
BOOLEAN Z32I_CALL Z32I_IsNTAfterWin2k(void);
BOOLEAN Z32I_CALL Z32I_Is9xAfterWin98(void);
DWORD Z32I_CALL Z32I_GetLastError(void);

// Driver and adapter open/close.
HANDLE Z32I_CALL Z32I_OpenProtocolDriver(void);
HANDLE Z32I_CALL Z32I_OpenAdapterA(LPCSTR adapter_name);
HANDLE Z32I_CALL Z32I_OpenAdapterW(const void* adapter_name);
BOOLEAN Z32I_CALL Z32I_CloseAdapter(HANDLE adapter);

// Requests, reads, sends, filter, timestamps, global statistics.
DWORD Z32I_CALL Z32I_MakeNdisRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                     BOOL reserved);
DWORD Z32I_CALL Z32I_MakePrivateRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                        BOOL reserved);
DWORD Z32I_CALL Z32I_PacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes, LPOVERLAPPED overlapped,
                                BOOLEAN wait);
DWORD Z32I_CALL Z32I_PacketReadEx(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes,
                                  LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
DWORD Z32I_CALL Z32I_CancelPacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet);
DWORD Z32I_CALL Z32I_PacketSend(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                LPOVERLAPPED overlapped);
DWORD Z32I_CALL Z32I_PacketSendEx(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                  LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOLEAN Z32I_CALL Z32I_DisableLoopback(HANDLE adapter, DWORD value, DWORD length, LPCVOID bytes);
BOOLEAN Z32I_CALL Z32I_SetBPFProgram(HANDLE adapter, LPCVOID program, DWORD length);
BOOLEAN Z32I_CALL Z32I_SetTimestampResolution(HANDLE adapter, DWORD resolution);
BOOLEAN Z32I_CALL Z32I_GetTimestampInformation(HANDLE adapter, Z32I_TIMESTAMP_RECORD* record);
DWORD Z32I_CALL Z32I_IoctlNdisQueryGlobalStats(LPCSTR device_name, DWORD oid, LPVOID buffer, DWORD length,
                                               LPDWORD bytes);

}  // extern "C"
