/*
 * Reads MIF text in one pass, line by line, into a tree of groups and attributes. Three flags
 * record which blocks are open, and a name = value line goes to the innermost one. Each group or
 * attribute is built in a local and copied to its parent only at its end line.
 */
#include "mif.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace dmisim {
namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  // The cast matters where char is signed: a negative value other than EOF is undefined for
  // tolower.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The length check keeps a lone quote, which is both front and back, from passing as a pair.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// Groups are appended and the result counts those already present, so pass an empty Mif.
bool ParseMif(const std::string& text, Mif* mif) {
  std::istringstream in(text);
  std::string line;
  bool in_component = false, in_group = false, in_attribute = false;
  MifGroup group;
  MifAttribute attribute;
  while (std::getline(in, line)) {
    size_t comment = line.find("//");
    if (comment != std::string::npos) line.erase(comment);
    line = Trim(line);
    if (line.empty()) continue;
    std::string lower = Lower(line);
    if (lower == "start component") {
      in_component = true;
    } else if (lower == "end component") {
      in_component = false;
    } else if (lower == "start group" && in_component) {
      in_group = true;
      // Starts afresh, or the previous group's attributes would carry over.
      group = MifGroup{};
    } else if (lower == "end group" && in_group) {
      in_group = false;
      mif->groups.push_back(group);
    } else if (lower == "start attribute" && in_group) {
      in_attribute = true;
      attribute = MifAttribute{};
    } else if (lower == "end attribute" && in_attribute) {
      in_attribute = false;
      group.attributes.push_back(attribute);
    } else {
      // Splits at the first '=', so a value may contain more.
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = Lower(Trim(line.substr(0, eq)));
      std::string value = Trim(line.substr(eq + 1));
      if (in_attribute) {
        if (key == "id") attribute.id = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
        if (key == "name") attribute.name = Unquote(value);
        // Tested before unquoting: "" becomes an empty constant, while *"x" leaves has_constant
        // false.
        if (key == "value" && !value.empty() && value[0] != '*') {
          attribute.has_constant = true;
          attribute.constant = Unquote(value);
        }
      } else if (in_group) {
        if (key == "id") group.id = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
        if (key == "name") group.name = Unquote(value);
        if (key == "class") group.class_string = Unquote(value);
        if (key == "key") group.keyed = true;
      } else if (in_component && key == "name") {
        mif->name = Unquote(value);
      }
    }
  }
  return !mif->groups.empty();
}

}  // namespace dmisim
