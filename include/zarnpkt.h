/* ZARNPKT: the packet driver library's public interface, for C (C89 on) and
   C++. Programs reach the package's NDIS protocol driver through it: open an
   adapter, make NDIS and driver-private requests, read and send raw frames,
   install a packet filter, list the installed adapters. Every Z32I_ function
   is cdecl and has a twin for Basic callers, VBW32N_..., in stdcall.

   The records, codes and identifiers are in zarnpkt_records.h. */
#ifndef ZARNPKT_H
#define ZARNPKT_H

#include <stddef.h>
#include <stdint.h>

#include "zarnpkt_records.h"

#include <windows.h>

#define Z32I_CALL __cdecl
/* The Basic face: the same functions in the convention of the Windows API. */
#define Z32I_BASIC __stdcall

/* libpcap's filter records (<pcap/bpf.h>). */
struct bpf_insn;
struct bpf_program;

#ifdef __cplusplus
extern "C" {
#endif

/* Platform tests and last error. */
DWORD Z32I_CALL Z32I_OSGetPlatformVersion(DWORD platform_id);
BOOLEAN Z32I_CALL Z32I_IsWindowsNT(void);
BOOLEAN Z32I_CALL Z32I_IsWindows95(void);
BOOLEAN Z32I_CALL Z32I_IsWindows2000(void);
BOOLEAN Z32I_CALL Z32I_IsNTAfterWin2k(void);
BOOLEAN Z32I_CALL Z32I_Is9xAfterWin98(void);
DWORD Z32I_CALL Z32I_GetLastError(void);

/* Driver and adapter open/close. */
HANDLE Z32I_CALL Z32I_OpenProtocolDriver(void);
HANDLE Z32I_CALL Z32I_OpenAdapterA(LPCSTR adapter_name);
HANDLE Z32I_CALL Z32I_OpenAdapterW(const void* adapter_name);
BOOLEAN Z32I_CALL Z32I_CloseAdapter(HANDLE adapter);

/* Requests, reads, sends, filter, timestamps, global statistics. */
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

/* The installed adapters, from the platform's registry key of network
   adapters: 0, a registry error (259 past the last subkey) or 120 where the
   lookups are not served. */
LPCSTR Z32I_CALL Z32I_GetNetCardRegistryPath(void);
DWORD Z32I_CALL Z32I_GetFirstAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record);
DWORD Z32I_CALL Z32I_GetNextAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record);
DWORD Z32I_CALL Z32I_GetAdapterRegistryInfoBySubkeyIndex(Z32I_ADAPTER_RECORD* record, DWORD index);
DWORD Z32I_CALL Z32I_GetAdapterRegistryInfoBySubkey(Z32I_ADAPTER_RECORD* record, LPCSTR subkey);
DWORD Z32I_CALL Z32I_GetAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record, LPCSTR subkey);

/* libpcap's filter machine, printer and dumper, as libpcap has them. */
unsigned int bpf_filter(const struct bpf_insn* program, const unsigned char* frame, unsigned int wire_length,
                        unsigned int captured);
char* bpf_image(const struct bpf_insn* instruction, int index);
void bpf_dump(const struct bpf_program* program, int option);

/* The Basic face: each forwards to the function after its "VB" prefix, with
   the same arguments and result. */
DWORD Z32I_BASIC VBW32N_OSGetPlatformVersion(DWORD platform_id);
BOOLEAN Z32I_BASIC VBW32N_IsWindowsNT(void);
BOOLEAN Z32I_BASIC VBW32N_IsWindows95(void);
BOOLEAN Z32I_BASIC VBW32N_IsWindows2000(void);
DWORD Z32I_BASIC VBW32N_GetLastError(void);
HANDLE Z32I_BASIC VBW32N_OpenProtocolDriver(void);
HANDLE Z32I_BASIC VBW32N_OpenAdapterA(LPCSTR adapter_name);
HANDLE Z32I_BASIC VBW32N_OpenAdapterW(const void* adapter_name);
BOOLEAN Z32I_BASIC VBW32N_CloseAdapter(HANDLE adapter);
DWORD Z32I_BASIC VBW32N_MakeNdisRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                        BOOL reserved);
DWORD Z32I_BASIC VBW32N_MakePrivateRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                           BOOL reserved);
DWORD Z32I_BASIC VBW32N_PacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes,
                                   LPOVERLAPPED overlapped, BOOLEAN wait);
DWORD Z32I_BASIC VBW32N_PacketReadEx(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes,
                                     LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
DWORD Z32I_BASIC VBW32N_CancelPacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet);
DWORD Z32I_BASIC VBW32N_PacketSend(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                   LPOVERLAPPED overlapped);
DWORD Z32I_BASIC VBW32N_PacketSendEx(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                     LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOLEAN Z32I_BASIC VBW32N_DisableLoopback(HANDLE adapter, DWORD value, DWORD length, LPCVOID bytes);
BOOLEAN Z32I_BASIC VBW32N_SetBPFProgram(HANDLE adapter, LPCVOID program, DWORD length);
BOOLEAN Z32I_BASIC VBW32N_SetTimestampResolution(HANDLE adapter, DWORD resolution);
BOOLEAN Z32I_BASIC VBW32N_GetTimestampInformation(HANDLE adapter, Z32I_TIMESTAMP_RECORD* record);
DWORD Z32I_BASIC VBW32N_IoctlNdisQueryGlobalStats(LPCSTR device_name, DWORD oid, LPVOID buffer, DWORD length,
                                                  LPDWORD bytes);
LPCSTR Z32I_BASIC VBW32N_GetNetCardRegistryPath(void);
DWORD Z32I_BASIC VBW32N_GetAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record, LPCSTR subkey);
DWORD Z32I_BASIC VBW32N_GetFirstAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record);
DWORD Z32I_BASIC VBW32N_GetNextAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record);
DWORD Z32I_BASIC VBW32N_GetAdapterRegistryInfoBySubkeyIndex(Z32I_ADAPTER_RECORD* record, DWORD index);
DWORD Z32I_BASIC VBW32N_GetAdapterRegistryInfoBySubkey(Z32I_ADAPTER_RECORD* record, LPCSTR subkey);
unsigned int Z32I_BASIC VBbpf_filter(const struct bpf_insn* program, const unsigned char* frame,
                                     unsigned int wire_length, unsigned int captured);
void Z32I_BASIC VBbpf_dump(const struct bpf_program* program, int option);
char* Z32I_BASIC VBbpf_image(const struct bpf_insn* instruction, int index);

#ifdef __cplusplus
}
#endif

#endif /* ZARNPKT_H */
