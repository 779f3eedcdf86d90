// Windows paths on the machine's drives: "C:\A\B" is root/C/A/B, matched
// case-insensitively a component at a time, and each component also answers
// to its 8.3 short name.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "internal.h"

namespace simwin::detail {
namespace {

// Turns a Windows path into a host path in two steps: parse_windows_path works on the text alone
// and yields a drive and a list of cleaned components, then resolve_path walks those components
// down from the drive's directory, listing each directory as it goes. Short names are not stored:
// short_names works them out afresh from a directory's sorted listing, so a name's number depends
// on the other entries there. A path that does not exist still gets a host path, with exists left
// false.
bool is_short_char(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

std::string alnum_upper(const std::string& text, size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() == limit) break;
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// "Zarn Networks" -> "ZARNNE" and "", "ZARNPKT.DLL" stays itself; the
// number after "~" is given by the directory.
std::pair<std::string, std::string> short_stem(const std::string& name) {
  // The extension starts after the last dot, but a dot in first place does not start one:
  // "my.notes.text" gives "MYNOTE" and "TEX", ".profile" gives "PROFIL" and no extension.
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  std::string stem = alnum_upper(base, 6);
  if (stem.empty()) stem = "_";
  return {stem, alnum_upper(ext, 3)};
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* entry = ::readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  // readdir promises no order, and short_names numbers entries in the order it gets them, so the
  // sort keeps a short name the same from call to call.
  std::sort(names.begin(), names.end());
  return names;
}

// The short names of a directory's entries, numbered ~1, ~2, ... in name order
// among the long names that share a stem.
std::map<std::string, std::string> short_names(const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  std::map<std::string, int> used;
  for (const std::string& name : names) {
    if (is_short_name(name)) {
      out[name] = upper(name);
      continue;
    }
    auto [stem, ext] = short_stem(name);
    int n = ++used[stem + "." + ext];
    std::string tail = "~" + std::to_string(n);
    // The stem gives way to the number so that both fit in 8 characters: the tenth name on the
    // stem PROGRA has the tail "~10" and becomes PROGR~10.
    std::string shortened = stem.substr(0, std::min(stem.size(), 8 - tail.size())) + tail;
    out[name] = ext.empty() ? shortened : shortened + "." + ext;
  }
  return out;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool is_short_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  // A second dot rules the name out. With no dot both searches give npos, and the whole name
  // becomes the base.
  if (dot != name.rfind('.')) return false;
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string::npos && ext.empty()) return false;
  return std::all_of(base.begin(), base.end(), is_short_char) && std::all_of(ext.begin(), ext.end(), is_short_char);
}

std::optional<WindowsPath> parse_windows_path(const std::string& path) {
  WindowsPath out;
  std::string rest;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    out.drive = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    rest = path.substr(2);
  } else if (!path.empty() && (path[0] == '\\' || path[0] == '/')) {
    rest = path;  // the current drive, C:
  } else if (!path.empty()) {
    rest = path;  // relative: taken from the root of C:
  } else {
    return std::nullopt;
  }
  std::string part;
  // The loop runs one step past the end so that the last component is stored too. "C:\A\.\B\..\D"
  // leaves A and D; a ".." with nothing before it is dropped, so a path cannot climb above its
  // drive.
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
      if (part == "..") {
        if (!out.parts.empty()) out.parts.pop_back();
      } else if (!part.empty() && part != ".") {
        out.parts.push_back(part);
      }
      part.clear();
    } else {
      part += rest[i];
    }
  }
  return out;
}

ResolvedPath resolve_path(const std::string& root, const WindowsPath& path) {
  ResolvedPath out;
  std::string host = root + "/" + std::string(1, path.drive);
  std::string short_path = std::string(1, path.drive) + ":";
  bool exists = is_dir(host);
  out.parent_exists = exists;
  for (size_t i = 0; i < path.parts.size(); ++i) {
    const std::string& want = path.parts[i];
    std::string actual = want;
    std::string actual_short = upper(want);
    bool found = false;
    if (exists) {
      std::vector<std::string> names = list_dir(host);
      std::map<std::string, std::string> shorts = short_names(names);
      // An exact long name first, then any long name, then a short name.
      for (int pass = 0; pass < 3 && !found; ++pass) {
        for (const std::string& name : names) {
          bool match = pass == 0 ? name == want : pass == 1 ? iequals(name, want) : iequals(shorts[name], want);
          if (match) {
            actual = name;
            actual_short = shorts[name];
            found = true;
            break;
          }
        }
      }
    }
    // host still names the parent at this point, because the component is appended below. A plain
    // file in the parent's place gives false.
    if (i + 1 == path.parts.size()) out.parent_exists = exists && is_dir(host);
    host += "/" + actual;
    short_path += "\\" + actual_short;
    // Once a component is missing no further directory is listed, and the rest of the path is
    // appended as the caller spelled it.
    exists = exists && found;
    out.file_name = actual;
  }
  if (path.parts.empty()) short_path += "\\";
  out.host = host;
  out.exists = exists;
  if (exists) out.short_path = short_path;
  return out;
}

}  // namespace simwin::detail
