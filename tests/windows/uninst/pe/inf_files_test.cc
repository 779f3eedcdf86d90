// RemoveOemInfFiles and InfBelongsToPackage: the package's copied INF files
// are known by the second field of a "MANUF" line, searched per INF class,
// and go with their .PNF; every other file stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_patch.h"
#include "support.h"
#include "uninst.h"

namespace {

using namespace zarnutest;

// An INF whose [Version] names its class by the lines given.
std::string inf_declaring(const std::string& class_lines, const std::string& manuf_lines,
                          const char* section = "MANUF") {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\n" + class_lines + "Provider=%Torvin%\r\n\r\n[" + section +
         "]\r\n" + manuf_lines + "\r\n[Strings]\r\nTorvin=\"Torvin\"\r\nOther=\"Other\"\r\n";
}
std::string inf(const char* inf_class, const std::string& manuf_lines, const char* section = "MANUF") {
  return inf_declaring(std::string("Class=") + inf_class + "\r\n", manuf_lines, section);
}
std::string guid(const char* class_guid) { return std::string("ClassGUID=") + class_guid + "\r\n"; }

const char kNetGuid[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char kNetTransGuidLower[] = "{4d36e975-e325-11ce-bfc1-08002be10318}";
const char kNetClientGuid[] = "{4D36E973-E325-11CE-BFC1-08002BE10318}";

struct InfCase {
  const char* name;
  std::string text;
  bool belongs;  // by its content
  bool removed;  // by the clean-up, which looks at oem*.inf only
};

std::vector<InfCase> cases() {
  return {
      {"oem50.inf", inf("Net", "%Other% = Other, NTx86\r\n%Torvin% = Torvin, ZUVOREDU\r\n"), true, true},
      {"oem51.inf", inf("Net", "%Torvin% = ZUVOREDU, NTx86\r\n"), false, false},             // first field only
      {"oem52.inf", inf("NetTrans", "%Torvin% = Torvin, ZUVOREDU\r\n"), false, false},       // the miniport's text
      {"oem53.inf", inf("NetTrans", "%Torvin% = Torvin, ms_ZARNIMTP\r\n"), true, true},
      {"oem54.inf", inf("Net", "%Torvin% = Torvin, zuvoredu\r\n"), false, false},            // case matters
      {"oem55.inf", inf("Net", "%Torvin% = Torvin, NTx86, ZUVOREDU\r\n"), false, false},     // third field
      {"oem56.inf", inf("Net", "%Torvin% = Torvin, ZUVOREDU\r\n", "Manufacturer"), false, false},
      {"oem57.inf", inf("NetClient", "%Torvin% = Torvin, ZARNIMTP\r\n"), false, false},      // another class
      {"oem58.inf", "this is no INF file\r\n", false, false},
      {"net59.inf", inf("Net", "%Torvin% = Torvin, ZUVOREDU\r\n"), true, false},            // not an OEM copy
      // The class named by its GUID alone, in any case.
      {"oem60.inf", inf_declaring(guid(kNetGuid), "%Torvin% = Torvin, ZUVOREDU\r\n"), true, true},
      {"oem61.inf", inf_declaring(guid(kNetTransGuidLower), "%Torvin% = Torvin, ZARNIMTP\r\n"), true, true},
      {"oem62.inf", inf_declaring(guid(kNetTransGuidLower), "%Torvin% = Torvin, ZUVOREDU\r\n"), false, false},
      {"oem63.inf", inf_declaring(guid(kNetClientGuid), "%Torvin% = Torvin, ZUVOREDU\r\n"), false, false},
      {"oem64.inf", inf_declaring("class=net\r\n", "%Torvin% = Torvin, ZUVOREDU\r\n"), true, true},
      // A class name, when there is one, decides over the GUID.
      {"oem65.inf", inf_declaring("Class=NetTrans\r\n" + guid(kNetGuid), "%Torvin% = Torvin, ZUVOREDU\r\n"), false,
       false},
      {"oem66.inf", inf_declaring("Class=Net\r\n" + guid(kNetClientGuid), "%Torvin% = Torvin, ZUVOREDU\r\n"), true,
       true},
      {"oem67.inf", inf_declaring("", "%Torvin% = Torvin, ZUVOREDU\r\n"), false, false},  // no class at all
  };
}

std::string stem(const char* name) {
  std::string s(name);
  return s.substr(0, s.rfind('.'));
}

TEST(InfFiles, ThePackagesCopiesGoWithTheirPrecompiledFiles) {
  const std::string directory = windows_directory() + "\\inf";
  for (const InfCase& c : cases()) {
    ASSERT_TRUE(write_file(directory + "\\" + c.name, c.text)) << c.name;
    ASSERT_TRUE(write_file(directory + "\\" + stem(c.name) + ".PNF", "precompiled")) << c.name;
  }
  SetCurrentDirectoryA(bin_directory().c_str());

  EXPECT_EQ(zarnu::RemoveOemInfFiles(), 1);

  for (const InfCase& c : cases()) {
    EXPECT_EQ(file_exists(directory + "\\" + c.name), !c.removed) << c.name;
    EXPECT_EQ(file_exists(directory + "\\" + stem(c.name) + ".PNF"), !c.removed) << c.name;
    DeleteFileA((directory + "\\" + c.name).c_str());
    DeleteFileA((directory + "\\" + stem(c.name) + ".PNF").c_str());
  }
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_STRCASEEQ(current, directory.c_str());
}

TEST(InfFiles, NothingOfThePackageLeavesTheCurrentDirectoryAlone) {
  const std::string directory = windows_directory() + "\\inf";
  ASSERT_TRUE(write_file(directory + "\\oem70.inf", inf("Net", "%Torvin% = Torvin, NTx86\r\n")));
  SetCurrentDirectoryA(bin_directory().c_str());
  EXPECT_EQ(zarnu::RemoveOemInfFiles(), 1);
  EXPECT_TRUE(file_exists(directory + "\\oem70.inf"));
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_STRCASEEQ(current, bin_directory().c_str());
  DeleteFileA((directory + "\\oem70.inf").c_str());
}

TEST(InfFiles, OwnershipOfOneFile) {
  const std::string directory = windows_directory() + "\\inf";
  for (const InfCase& c : cases()) {
    ASSERT_TRUE(write_file(directory + "\\" + c.name, c.text));
    EXPECT_EQ(zarnu::InfBelongsToPackage(directory.c_str(), c.name), c.belongs) << c.name;
    DeleteFileA((directory + "\\" + c.name).c_str());
  }
  EXPECT_FALSE(zarnu::InfBelongsToPackage(directory.c_str(), "oem99.inf"));  // no such file
  const std::string long_directory = directory + "\\" + std::string(300, 'd');
  EXPECT_FALSE(zarnu::InfBelongsToPackage(long_directory.c_str(), "oem50.inf"));
}

// Every INF this program opens: "<path> <class> <style>" (the clean-up is
// linked into it, so it is this program's SetupOpenInfFileA). Wine opens an
// INF of either style whichever style is asked for; Windows does not.
std::vector<std::string> g_inf_opens;
decltype(&SetupOpenInfFileA) g_open_inf = nullptr;
HINF WINAPI recorded_open_inf(PCSTR name, PCSTR inf_class, DWORD style, PUINT error_line) {
  g_inf_opens.push_back(std::string(name != nullptr ? name : "(null)") + " " +
                        (inf_class != nullptr ? inf_class : "(null)") + " " + std::to_string(style));
  return g_open_inf(name, inf_class, style, error_line);
}

TEST(InfFiles, EachFileIsOpenedAsEachClassInTheWindows4Style) {
  const std::string directory = windows_directory() + "\\inf";
  const std::string path = directory + "\\oem53.inf";
  ASSERT_TRUE(write_file(path, inf("NetTrans", "%Torvin% = Torvin, ms_ZARNIMTP\r\n")));
  pkttest::ImportPatch patch(GetModuleHandleA(nullptr), "setupapi.dll", "SetupOpenInfFileA",
                             reinterpret_cast<void*>(&recorded_open_inf));
  ASSERT_TRUE(patch.ok());
  g_open_inf = patch.original<decltype(&SetupOpenInfFileA)>();
  g_inf_opens.clear();
  EXPECT_TRUE(zarnu::InfBelongsToPackage(directory.c_str(), "oem53.inf"));
  const std::string win4 = " " + std::to_string(INF_STYLE_WIN4);
  EXPECT_EQ(g_inf_opens, (std::vector<std::string>{path + " Net" + win4, path + " NetTrans" + win4}));
  DeleteFileA(path.c_str());
}

}  // namespace
