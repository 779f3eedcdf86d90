// The Basic face: for programs whose external declarations call only in
// the stdcall convention, one wrapper per export, forwarding its arguments
// unchanged and returning the target's result unchanged. Built without
// sibling calls and without link-time inlining, so that on 32-bit x86 each
// wrapper calls its target and removes its own arguments (ret 4 x
// arguments), which the build checks (scripts/check-stdcall.sh).
#include "win32.h"
#include "zarnpkt.h"

extern "C" {
// One DWORD argument, so 4 bytes are removed on 32-bit x86; the wrappers without parameters remove
// nothing.
DWORD Z32I_BASIC VBW32N_OSGetPlatformVersion(DWORD platform_id) { return Z32I_OSGetPlatformVersion(platform_id); }
// BOOLEAN is a single byte, unlike the four-byte BOOL, so a caller's declaration must read the
// result as a byte; the rest of the register is not defined.
BOOLEAN Z32I_BASIC VBW32N_IsWindowsNT(void) { return Z32I_IsWindowsNT(); }
BOOLEAN Z32I_BASIC VBW32N_IsWindows95(void) { return Z32I_IsWindows95(); }
BOOLEAN Z32I_BASIC VBW32N_IsWindows2000(void) { return Z32I_IsWindows2000(); }
// To be read right after a failed call: others, such as Z32I_OpenAdapterA, begin with reset_error.
DWORD Z32I_BASIC VBW32N_GetLastError(void) { return Z32I_GetLastError(); }
// Opens a driver that is already present; the target passes false to its openers, so nothing is
// installed or loaded. Failure gives INVALID_HANDLE_VALUE, not null.
HANDLE Z32I_BASIC VBW32N_OpenProtocolDriver(void) { return Z32I_OpenProtocolDriver(); }
// Callers must test for two failure values: null on a platform of neither family,
// INVALID_HANDLE_VALUE for a null name or a driver that cannot be opened or bound.
HANDLE Z32I_BASIC VBW32N_OpenAdapterA(LPCSTR adapter_name) { return Z32I_OpenAdapterA(adapter_name); }
HANDLE Z32I_BASIC VBW32N_OpenAdapterW(const void* adapter_name) { return Z32I_OpenAdapterW(adapter_name); }
// On the NT family the target first decides whether the driver may be unloaded, which can take a
// query through this handle, and only then closes it. INVALID_HANDLE_VALUE gives 0.
BOOLEAN Z32I_BASIC VBW32N_CloseAdapter(HANDLE adapter) { return Z32I_CloseAdapter(adapter); }
// The request and the OVERLAPPED go through by address, without a copy, so in asynchronous use the
// caller must keep them in place until completion.
DWORD Z32I_BASIC VBW32N_MakeNdisRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                        BOOL reserved) {
  return Z32I_MakeNdisRequest(adapter, request, overlapped, reserved);
}
DWORD Z32I_BASIC VBW32N_MakePrivateRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                           BOOL reserved) {
  return Z32I_MakePrivateRequest(adapter, request, overlapped, reserved);
}
// The wait flag is one byte, yet takes a full 4-byte slot on the 32-bit x86 stack: five arguments
// make 20 bytes to remove.
DWORD Z32I_BASIC VBW32N_PacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes, LPOVERLAPPED overlapped,
                                   BOOLEAN wait) {
  return Z32I_PacketRead(adapter, packet, bytes, overlapped, wait);
}
DWORD Z32I_BASIC VBW32N_PacketReadEx(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes, LPOVERLAPPED overlapped,
                                     LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return Z32I_PacketReadEx(adapter, packet, bytes, overlapped, routine);
}
DWORD Z32I_BASIC VBW32N_CancelPacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet) {
  return Z32I_CancelPacketRead(adapter, packet);
}
DWORD Z32I_BASIC VBW32N_PacketSend(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                   LPOVERLAPPED overlapped) {
  return Z32I_PacketSend(adapter, frame, length, bytes, overlapped);
}
DWORD Z32I_BASIC VBW32N_PacketSendEx(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                     LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  return Z32I_PacketSendEx(adapter, frame, length, bytes, overlapped, routine);
}
BOOLEAN Z32I_BASIC VBW32N_DisableLoopback(HANDLE adapter, DWORD value, DWORD length, LPCVOID bytes) {
  return Z32I_DisableLoopback(adapter, value, length, bytes);
}
BOOLEAN Z32I_BASIC VBW32N_SetBPFProgram(HANDLE adapter, LPCVOID program, DWORD length) {
  return Z32I_SetBPFProgram(adapter, program, length);
}
BOOLEAN Z32I_BASIC VBW32N_SetTimestampResolution(HANDLE adapter, DWORD resolution) {
  return Z32I_SetTimestampResolution(adapter, resolution);
}
BOOLEAN Z32I_BASIC VBW32N_GetTimestampInformation(HANDLE adapter, Z32I_TIMESTAMP_RECORD* record) {
  return Z32I_GetTimestampInformation(adapter, record);
}
// Names the device instead of taking a handle, so the caller need not open an adapter first.
DWORD Z32I_BASIC VBW32N_IoctlNdisQueryGlobalStats(LPCSTR device_name, DWORD oid, LPVOID buffer, DWORD length,
                                                  LPDWORD bytes) {
  return Z32I_IoctlNdisQueryGlobalStats(device_name, oid, buffer, length, bytes);
}
LPCSTR Z32I_BASIC VBW32N_GetNetCardRegistryPath(void) { return Z32I_GetNetCardRegistryPath(); }
DWORD Z32I_BASIC VBW32N_GetAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record, LPCSTR subkey) {
  return Z32I_GetAdapterRegistryInfo(record, subkey);
}
DWORD Z32I_BASIC VBW32N_GetFirstAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record) {
  return Z32I_GetFirstAdapterRegistryInfo(record);
}
DWORD Z32I_BASIC VBW32N_GetNextAdapterRegistryInfo(Z32I_ADAPTER_RECORD* record) {
  return Z32I_GetNextAdapterRegistryInfo(record);
}
DWORD Z32I_BASIC VBW32N_GetAdapterRegistryInfoBySubkeyIndex(Z32I_ADAPTER_RECORD* record, DWORD index) {
  return Z32I_GetAdapterRegistryInfoBySubkeyIndex(record, index);
}
DWORD Z32I_BASIC VBW32N_GetAdapterRegistryInfoBySubkey(Z32I_ADAPTER_RECORD* record, LPCSTR subkey) {
  return Z32I_GetAdapterRegistryInfoBySubkey(record, subkey);
}

// The two lengths have the same type, so swapping them would still compile: first the frame's full
// length on the wire, then the bytes actually in the buffer. The result is the number of bytes to
// keep, 0 meaning reject.
unsigned int Z32I_BASIC VBbpf_filter(const struct bpf_insn* program, const unsigned char* frame,
                                     unsigned int wire_length, unsigned int captured) {
  return bpf_filter(program, frame, wire_length, captured);
}
// Takes the bpf_program, which carries its instruction count, whereas VBbpf_filter and VBbpf_image
// take bare instruction pointers.
void Z32I_BASIC VBbpf_dump(const struct bpf_program* program, int option) { bpf_dump(program, option); }
char* Z32I_BASIC VBbpf_image(const struct bpf_insn* instruction, int index) { return bpf_image(instruction, index); }

}  // extern "C"
