/*
 * Checks how CPathMng turns one root string into a set of folder paths. A fresh object gets one
 * Init call with a root, and in one case a program folder too, and its accessors are then compared
 * with literal text. The sample roots mix Windows and POSIX separators, because cleaning works on
 * the text as given and does not settle on one style.
 */
#include <gtest/gtest.h>

#include "CoreBase/Foundation/PathMng.h"
#include "Platform/System/Path.h"

namespace {

TEST(PathMng, AbsentRootLeavesEveryEntryEmpty) {
  CPathMng paths;
  paths.Init(nullptr);
  EXPECT_EQ(paths.RootPath(), "");
  EXPECT_EQ(paths.XamlPath(), "");
  EXPECT_EQ(CPathMng::Instance(), &paths);
}

TEST(PathMng, RootGetsOneTrailingSeparatorAndLosesEveryDotSlash) {
  struct Case {
    const char* root;
    const char* expected;
  } cases[] = {
      {"C:\\Game\\VantorClient", "C:\\Game\\VantorClient\\"},
      {"C:\\Game\\VantorClient\\", "C:\\Game\\VantorClient\\"},
      {"/home/p/./VantorClient/", "/home/p/VantorClient/"},
      {"./a./b", "ab/"},            // the separator the root already uses
      {"emptydir", "emptydir/"},    // none: the platform's
      {"/home/p/launcher/../VantorClient", "/home/p/launcher/../VantorClient/"},  // ".." is kept
  };
  for (const auto& c : cases) {
    CPathMng paths;
    // For "./a./b" both "./" pairs go, the second although its dot ends a name, which leaves "ab"
    // before the separator is added.
    paths.Init(c.root);
    EXPECT_EQ(paths.RootPath(), c.expected) << c.root;
  }
}

TEST(PathMng, TableIsBuiltFromTheCleanedRoot) {
  CPathMng paths;
  // Only "./" is removed: the pair after "x/" goes, while ".\" stays.
  paths.Init("D:\\x/./.\\VantorClient");
  const std::string r = "D:\\x/.\\VantorClient\\";  // "./" removed, nothing else
  EXPECT_EQ(paths.RootPath(), r);
  EXPECT_EQ(paths.CarsPath(), r + "Cars\\");
  EXPECT_EQ(paths.CachedTexturePath(), r + "Cached\\Texture\\");
  EXPECT_EQ(paths.CachedMediaPath(), r + "Cached\\Media\\");
  EXPECT_EQ(paths.ExcelDataTablesPath(), r + "Data\\ExcelDataTables\\");
  EXPECT_EQ(paths.AutoCameraPath(), r + "Data\\AutoCamera\\");
  EXPECT_EQ(paths.LocalizationPath(), r + "Localization\\");
  EXPECT_EQ(paths.XamlPath(), r + "Data\\Xaml\\");
  // Without a program folder it is the executable's, outside the root or not.
  EXPECT_EQ(paths.ProgramPath(), Platform::GetModuleDir());

  CPathMng withProgram;
  withProgram.Init("C:\\Game", "System");
  EXPECT_EQ(withProgram.ProgramPath(), "C:\\Game\\System\\");
}

}  // namespace
