#include <gtest/gtest.h>

#include <filesystem>

#include "CoreBase/Source/WinIniFile.h"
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
  EXPECT_EQ(ini.Open((dir / "no/such/folder/Launcher.cfg").c_str()), E_FAIL_RESULT);
}

TEST(WinIniFile, IntegersReadLikeStrtolAndDefaultsApplyToEmptyValues) {
  TestSupport::TempDir dir;
  auto path = dir.Write("Launcher.cfg",
                        "[Launcher]\nZoneID=abc\nPlatform=12abc\nChannel=-3\nWeb=\nOther=x\n");
  CWinIniFile ini;
  ASSERT_EQ(ini.Open(path.c_str()), 0);
  EXPECT_EQ(ini.GetInt("Launcher", "ZoneID", -1), 0);
  EXPECT_EQ(ini.GetInt("Launcher", "Platform", 0), 12);
  EXPECT_EQ(ini.GetInt("Launcher", "Channel", 0), -3);
  EXPECT_EQ(ini.GetInt("Launcher", "Missing", -1), -1);
  EXPECT_EQ(ini.GetInt("Launcher", "Web", 7), 7);

  char buf[8];
  EXPECT_EQ(ini.GetString(buf, sizeof buf, "Launcher", "Web", "dflt"), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(ini.GetString(buf, sizeof buf, "Launcher", "Web"), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini.GetString("Launcher", "Other"), "x");
}

}  // namespace
