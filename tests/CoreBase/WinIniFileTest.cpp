/*
 * Checks opening and reading of settings through CWinIniFile, on real files in a temporary folder.
 * Open comes first and returns 0 or an error code, and GetInt and GetString then read from the
 * file it accepted. A path that is unusable as text gives the invalid-argument code, while a file
 * that cannot be created or is too large gives the general failure code. After a refused Open on a
 * new object, reads return the caller's default.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "CoreBase/Foundation/WinIniFile.h"
#include "Platform/System/Ini.h"
#include "tests/Support/TempDir.h"

namespace {

TEST(WinIniFile, OpenCreatesAMissingFileAndRejectsEmptyPaths) {
  TestSupport::TempDir dir;
  CWinIniFile ini;
  EXPECT_EQ(ini.Open(nullptr), E_INVALIDARG_RESULT);
  EXPECT_EQ(ini.Open(""), E_INVALIDARG_RESULT);
  const std::string path = (dir / "Launcher.cfg").string();
  EXPECT_EQ(ini.Open(path.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  // Open creates the file itself but not the folders above it.
  EXPECT_EQ(ini.Open((dir / "no/such/folder/Launcher.cfg").c_str()), E_FAIL_RESULT);
}

TEST(WinIniFile, AFileOverTheReadersLimitIsRefusedAtOpen) {
  TestSupport::TempDir dir;
  std::string text = "[Launcher]\nZoneID=666\n";
  // One byte over the limit, padded with line breaks so that size is the only thing wrong with the
  // file.
  text.resize(Platform::kMaxIniFileBytes + 1, '\n');
  const std::string path = dir.Write("Launcher.cfg", text).string();
  CWinIniFile ini;
  EXPECT_EQ(ini.Open(path.c_str()), E_FAIL_RESULT);
  EXPECT_TRUE(ini.Path().empty());
  EXPECT_EQ(std::filesystem::file_size(path), text.size());  // left as it was
}

TEST(WinIniFile, APathLongerThanTheFieldIsRefusedNotCutToAnotherFile) {
  TestSupport::TempDir dir;
  // A path whose first 519 characters name an existing file of other content.
  std::string folder = dir.String();
  // Each round adds a slash and at most 100 letters, and the last one stops exactly 4 short of the
  // limit, leaving room for "/cfg". With a limit of 519 and a folder of 480, it adds 1 + 34 to
  // reach 515.
  while (folder.size() + 4 < kIniPathLimit)  // folder names stay under the 255 bytes a name may have
    folder += "/" + std::string(std::min<size_t>(100, kIniPathLimit - folder.size() - 5), 'd');
  std::filesystem::create_directories(folder);
  const std::string shortPath = folder + "/cfg";
  ASSERT_EQ(shortPath.size(), kIniPathLimit);
  TestSupport::WriteFile(shortPath, "[Launcher]\nZoneID=666\n");
  const std::string longPath = shortPath + ".longer";
  CWinIniFile ini;
  EXPECT_EQ(ini.Open(longPath.c_str()), E_INVALIDARG_RESULT);
  EXPECT_FALSE(std::filesystem::exists(longPath));
  // A path cut at the limit would have named the short file and returned 666.
  EXPECT_EQ(ini.GetInt("Launcher", "ZoneID", -1), -1);
  EXPECT_EQ(ini.Open(shortPath.c_str()), 0);
  EXPECT_EQ(ini.GetInt("Launcher", "ZoneID", -1), 666);
}

TEST(WinIniFile, IntegersReadLikeStrtolAndDefaultsApplyToEmptyValues) {
  TestSupport::TempDir dir;
  auto path = dir.Write("Launcher.cfg",
                        "[Launcher]\nZoneID=abc\nPlatform=12abc\nChannel=-3\nWeb=\nOther=x\n"
                        "Big=4294967297\nSmall=-9999999999\n");
  CWinIniFile ini;
  ASSERT_EQ(ini.Open(path.c_str()), 0);
  EXPECT_EQ(ini.GetInt("Launcher", "ZoneID", -1), 0);
  EXPECT_EQ(ini.GetInt("Launcher", "Platform", 0), 12);
  EXPECT_EQ(ini.GetInt("Launcher", "Channel", 0), -3);
  EXPECT_EQ(ini.GetInt("Launcher", "Missing", -1), -1);
  // An empty value counts as missing and yields the default, unlike "abc" above, which is present
  // and reads as 0.
  EXPECT_EQ(ini.GetInt("Launcher", "Web", 7), 7);
  // Out of range: held to the 32-bit range as a 32-bit strtol saturates.
  EXPECT_EQ(ini.GetInt("Launcher", "Big", 0), INT32_MAX);
  EXPECT_EQ(ini.GetInt("Launcher", "Small", 0), INT32_MIN);

  char buf[8];
  // The count is the length of the copied text without its terminator, also when that text is the
  // default.
  EXPECT_EQ(ini.GetString(buf, sizeof buf, "Launcher", "Web", "dflt"), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ini.GetString(buf, sizeof buf, "Launcher", "Web"), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini.GetString("Launcher", "Other"), "x");
}

}  // namespace
