// The little of a MIF file that the stand-in service provider needs: the
// groups with their ids, class strings and keys, and each attribute's id,
// name and, where the file gives one, its constant value. Values marked
// *"..." come from the component's instrumentation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmisim {

struct MifAttribute {
  uint32_t id = 0;
  std::string name;
  bool has_constant = false;  // a literal Value in the file
  std::string constant;
};

struct MifGroup {
  uint32_t id = 0;
  std::string name, class_string;
  bool keyed = false;
  std::vector<MifAttribute> attributes;
};

struct Mif {
  std::string name;
  std::vector<MifGroup> groups;
};

// False when the text holds no component with at least one group.
bool ParseMif(const std::string& text, Mif* mif);

}  // namespace dmisim
