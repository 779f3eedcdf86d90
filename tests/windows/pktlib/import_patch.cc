/*
 * Redirects one imported function of a loaded module by overwriting its import address table
 * entry. The constructor walks the module's PE headers to the entry, saves the pointer there and
 * writes the replacement; the destructor puts the saved pointer back. The module must therefore
 * stay loaded for as long as the patch lives.
 */
#include "import_patch.h"

#include <cstring>

namespace pkttest {
namespace {

// The import address table entry of `dll`!`name` in `module`, or null.
void** find_slot(HMODULE module, const char* dll, const char* name) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    // The loader overwrites the FirstThunk array with addresses, so names can be matched just
    // through OriginalFirstThunk; a descriptor without one is passed over.
    if (_stricmp(reinterpret_cast<char*>(base + d->Name), dll) != 0 || d->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<char*>(by_name->Name), name) == 0) {
        return reinterpret_cast<void**>(&slots->u1.Function);
      }
    }
  }
  return nullptr;
}

void write_slot(void** slot, void* value) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return;
  *slot = value;
  // VirtualProtect needs somewhere to store the old protection, even when nobody reads it.
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ImportPatch::ImportPatch(HMODULE module, const char* dll, const char* name, void* replacement) {
  if (module == nullptr) return;
  slot_ = find_slot(module, dll, name);
  if (slot_ == nullptr) return;
  original_ = *slot_;
  write_slot(slot_, replacement);
}

ImportPatch::~ImportPatch() {
  if (slot_ != nullptr) write_slot(slot_, original_);
}

}  // namespace pkttest
