// Reading and writing the requesting process's memory. A request record
// carries the address of the caller's data buffer; a real driver touches it in
// the caller's context. Under Wine the driver runs in its own process, so the
// stand-in copies to and from the client by its process id.
//
// The virtual-memory calls live in ntdll, which a driver must not import
// statically (Wine would then call DriverEntry as a DLL entry point): they
// are looked up at run time in ntdll's export table, found through one of the
// few ntoskrnl exports that Wine forwards into ntdll (a data export).
#include "client_memory.h"

namespace zsim {
namespace {

typedef NTSTATUS(NTAPI* VirtualMemoryCall)(HANDLE process, PVOID address, PVOID buffer, SIZE_T size,
                                            SIZE_T* done);
VirtualMemoryCall g_read = nullptr;
VirtualMemoryCall g_write = nullptr;

bool same_name(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The image that holds `address`: mapped images start on 64 KiB boundaries
// and every page between their start and their code is mapped.
const uint8_t* image_base(const void* address) {
  uintptr_t candidate = reinterpret_cast<uintptr_t>(address) & ~static_cast<uintptr_t>(0xFFFF);
  for (int steps = 0; steps < 512 && candidate != 0; ++steps, candidate -= 0x10000) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(candidate);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 0x1000) continue;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(candidate + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) continue;
    if (reinterpret_cast<uintptr_t>(address) < candidate + nt->OptionalHeader.SizeOfImage) {
      return reinterpret_cast<const uint8_t*>(candidate);
    }
  }
  return nullptr;
}

void* find_export(const uint8_t* base, const char* name) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (dir.VirtualAddress == 0) return nullptr;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* names = reinterpret_cast<const ULONG*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const USHORT*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const ULONG*>(base + exports->AddressOfFunctions);
  for (ULONG i = 0; i < exports->NumberOfNames; ++i) {
    if (same_name(reinterpret_cast<const char*>(base + names[i]), name)) {
      return const_cast<uint8_t*>(base + functions[ordinals[i]]);
    }
  }
  return nullptr;
}

bool resolve() {
  if (g_read != nullptr && g_write != nullptr) return true;
  UNICODE_STRING forwarded;
  RtlInitUnicodeString(&forwarded, L"NlsMbCodePageTag");
  void* in_ntdll = MmGetSystemRoutineAddress(&forwarded);
  const uint8_t* ntdll = in_ntdll != nullptr ? image_base(in_ntdll) : nullptr;
  if (ntdll == nullptr) return false;
  g_read = reinterpret_cast<VirtualMemoryCall>(find_export(ntdll, "NtReadVirtualMemory"));
  g_write = reinterpret_cast<VirtualMemoryCall>(find_export(ntdll, "NtWriteVirtualMemory"));
  return g_read != nullptr && g_write != nullptr;
}

HANDLE open_client(HANDLE pid) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
  CLIENT_ID client = {};
  client.UniqueProcess = pid;
  HANDLE process = nullptr;
  constexpr ACCESS_MASK kAccess = 0x0008 | 0x0010 | 0x0020;  // operation, read, write
  if (!NT_SUCCESS(ZwOpenProcess(&process, kAccess, &attributes, &client))) return nullptr;
  return process;
}

bool copy(HANDLE pid, void* client_address, void* local, SIZE_T size, bool to_client) {
  if (size == 0) return true;
  if (client_address == nullptr || !resolve()) return false;
  HANDLE process = open_client(pid);
  if (process == nullptr) return false;
  SIZE_T done = 0;
  NTSTATUS status = (to_client ? g_write : g_read)(process, client_address, local, size, &done);
  ZwClose(process);
  return NT_SUCCESS(status) && done == size;
}

}  // namespace

bool read_client(HANDLE pid, const void* client_address, void* local, SIZE_T size) {
  return copy(pid, const_cast<void*>(client_address), local, size, false);
}

bool write_client(HANDLE pid, void* client_address, const void* local, SIZE_T size) {
  return copy(pid, client_address, const_cast<void*>(local), size, true);
}

}  // namespace zsim
