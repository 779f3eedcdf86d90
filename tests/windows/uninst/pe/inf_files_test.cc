// RemoveOemInfFiles and InfBelongsToPackage: the package's copied INF files
// are known by the second field of a "MANUF" line, searched per INF class,
// and go with their .PNF; every other file stays.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "uninst.h"

namespace {

using namespace zarnutest;

std::string inf(const char* inf_class, const std::string& manuf_lines, const char* section = "MANUF") {
  return std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=") + inf_class +
         "\r\nProvider=%Torvin%\r\n\r\n[" + section + "]\r\n" + manuf_lines +
         "\r\n[Strings]\r\nTorvin=\"Torvin\"\r\nOther=\"Other\"\r\n";
}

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

}  // namespace
