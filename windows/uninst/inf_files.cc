// The package's INF files that setup copied as oem*.inf: recognised by what
// their "MANUF" section names, deleted with their precompiled .PNF.
#include "cleanup_rules.h"
#include "uninst.h"

namespace zarnu {
namespace {

// The text of a [Version] value; empty when the INF has no such line.
void VersionValue(HINF inf, const char* key, Path& out) {
  INFCONTEXT line;
  DWORD needed = 0;
  out[0] = 0;
  if (!SetupFindFirstLineA(inf, "Version", key, &line) || !SetupGetStringFieldA(&line, 1, out, kPathBytes, &needed)) {
    out[0] = 0;
  }
}

// Whether the INF declares the class, by name or by class GUID.
// SetupOpenInfFileA checks this itself on Windows; Wine's does not, so the
// class is read back here as well.
bool DeclaresClass(HINF inf, const InfOwnership& ownership) {
  Path class_name, class_guid;
  VersionValue(inf, "Class", class_name);
  VersionValue(inf, "ClassGUID", class_guid);
  return inf_declares_class(class_name, class_guid, ownership);
}

// Whether the INF, opened as one of `ownership`'s class, names its text in
// the second field of a "MANUF" line.
bool InfNamesText(const char* path, const InfOwnership& ownership) {
  HINF inf = SetupOpenInfFileA(path, ownership.inf_class, INF_STYLE_WIN4, nullptr);
  if (inf == INVALID_HANDLE_VALUE) return false;
  if (!DeclaresClass(inf, ownership)) {
    SetupCloseInfFile(inf);
    return false;
  }
  bool found = false;
  INFCONTEXT line;
  for (BOOL more = SetupFindFirstLineA(inf, kManufacturerSection, nullptr, &line); more && !found;
       more = SetupFindNextLine(&line, &line)) {
    char field[kPathBytes] = {};
    DWORD needed = 0;
    if (SetupGetStringFieldA(&line, 2, field, sizeof field, &needed)) found = field_names(field, ownership.text);
  }
  SetupCloseInfFile(inf);
  return found;
}

}  // namespace

bool InfBelongsToPackage(const char* directory, const char* file_name) {
  Path path;
  if (!join_path(path, directory, "\\", file_name)) return false;
  bool belongs = false;
  for (const InfOwnership& ownership : kInfOwnership) belongs = InfNamesText(path, ownership) || belongs;
  return belongs;
}

int RemoveOemInfFiles() {
  char windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryA(windows, sizeof windows);
  Path directory, pattern;
  if (n == 0 || n >= sizeof windows || !join_path(directory, windows, "", kInfSubdirectory) ||
      !join_path(pattern, directory, "", kOemInfPattern)) {
    return 1;
  }
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return 1;
  do {
    if (!InfBelongsToPackage(directory, entry.cFileName)) continue;
    SetCurrentDirectoryA(directory);
    DeleteFileA(entry.cFileName);
    Path precompiled;
    if (precompiled_name(precompiled, entry.cFileName)) DeleteFileA(precompiled);
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return 1;
}

}  // namespace zarnu
