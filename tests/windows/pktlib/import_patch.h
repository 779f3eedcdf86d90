// Puts a test's own function in place of one platform function, for one
// module only: the entry of `module`'s import address table that the loader
// bound to `dll`!`name`. This is how the tests make the platform fail or
// answer in ways a real machine seldom does (a version that cannot be read,
// a service database lock that stays taken) while everything else stays real.
#pragma once

#include "win32.h"

namespace pkttest {

class ImportPatch {
 public:
  ImportPatch(HMODULE module, const char* dll, const char* name, void* replacement);
  ~ImportPatch();
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  // False when the module does not import that function by name.
  bool ok() const { return slot_ != nullptr; }
  // What the entry held: the platform's own function.
  template <typename F>
  F original() const {
    return reinterpret_cast<F>(original_);
  }

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace pkttest
