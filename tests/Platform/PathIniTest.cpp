/*
 * Exercises the path, file and INI helpers against real files in temporary folders, apart from the
 * path and INI parsing checks that work on text alone. Paths are given with '\' and '/' mixed,
 * since both must work as separators. Failures are checked through the return value and, for some
 * calls, through LastFileFault, which has to be read before another call can change it. The sync
 * tests compare a running counter before and after their calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Platform/System/File.h"
#include "Platform/System/Ini.h"
#include "Platform/System/Path.h"
#include "tests/Support/TempDir.h"

namespace {

TEST(Path, SplitCanonicalizeAndParts) {
  // The four parts put together again give the whole path: the folder keeps both of its outer
  // separators and the extension keeps its dot.
  auto p = Platform::SplitPath("C:\\Game\\Log\\ErrorLog_Launcher.log");
  EXPECT_EQ(p.drive, "C:");
  EXPECT_EQ(p.dir, "\\Game\\Log\\");
  EXPECT_EQ(p.fname, "ErrorLog_Launcher");
  EXPECT_EQ(p.ext, ".log");
  // The only dot belongs to a folder, so the name has no extension.
  EXPECT_EQ(Platform::SplitPath("/a.b/name").ext, "");

  // The work is done on the text alone: ".." removes Launcher.exe although that names a file,
  // which is how a folder beside the executable is reached.
  EXPECT_EQ(Platform::CanonicalizePath("C:\\Game\\Launcher.exe\\..\\Log"), "C:\\Game\\Log");
  EXPECT_EQ(Platform::CanonicalizePath("/opt/x/VantorLauncher/../Log"), "/opt/x/Log");
  // The first two ".." remove b and a; the third finds nothing left and stays at the root.
  EXPECT_EQ(Platform::CanonicalizePath("/a/./b/../../.."), "/");
  // A relative path has no root to stop at. The first ".." cancels a, the second has to stay, and
  // so does the closing separator.
  EXPECT_EQ(Platform::CanonicalizePath("a/../../b/"), "../b/");

  // The last separator of either kind decides where the name starts.
  EXPECT_EQ(Platform::FileNamePart("a\\b/c.txt"), "c.txt");
  EXPECT_EQ(Platform::DirectoryPart("a\\b/c.txt"), "a\\b/");
  EXPECT_EQ(Platform::ToNativePath("Data\\x\\y.bin"), "Data/x/y.bin");
}

// A ".." is refused as a whole component, even in "Data/../x", which would end up below the root,
// while "a..b" is an ordinary name. A drive is refused with or without a separator after it, and
// an empty name is refused too.
TEST(Path, NamesFromOutsideMustStayBelowTheRoot) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"Data\\a.bin", true}, {"Data/a.bin", true},  {"a..b\\c", true},     {"..\\evil", false},
      {"Data\\..\\..\\x", false}, {"/etc/passwd", false}, {"\\evil", false}, {"C:\\evil", false},
      {"c:evil", false},     {"", false},           {"Data/../x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::IsSafeRelativePath(c.name), c.safe) << c.name;
}

// Folders are made from the deepest missing level up; what stands in the
// way is named as the fault.
TEST(Path, CreateDirectoriesMakesWhatIsMissingOrNamesWhatIsInTheWay) {
  TestSupport::TempDir dir;
  const std::string root = dir.String();
  // This file stands where a folder is wanted, once as the target itself and once as a level above
  // it.
  ASSERT_TRUE(Platform::WriteWholeFile(root + "/file", "x"));
  ASSERT_TRUE(Platform::CreateDirectories(root + "/kept"));
  const struct {
    std::string path;
    bool made;
  } cases[] = {
      {root + "/a/b/c/d", true},    {root + "\\w\\x\\", true}, {root + "/kept", true},
      {root + "/a/b", true},        {root + "/file", false},      {root + "/file/below/deep", false},
  };
  // The cases build on one another: "/a/b" already exists because the first case made it on its
  // way to "/a/b/c/d".
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::CreateDirectories(c.path), c.made) << c.path;
    if (c.made) {
      EXPECT_TRUE(Platform::DirectoryExists(c.path)) << c.path;
    } else {
      EXPECT_EQ(Platform::LastFileFault(), Platform::FileFault::NotFolder) << c.path;
    }
  }
}

TEST(Path, FilesAndDirectories) {
  TestSupport::TempDir dir;
  const std::string root = dir.String();
  ASSERT_TRUE(Platform::CreateDirectories(root + "\\a\\b\\c"));
  EXPECT_TRUE(Platform::DirectoryExists(root + "/a/b/c"));
  // Unlike CreateDirectories, which accepts a folder that is already there.
  EXPECT_FALSE(Platform::CreateOneDirectory(root + "/a"));  // exists already
  ASSERT_TRUE(Platform::WriteWholeFile(root + "\\a\\b\\f.txt", "hello"));
  EXPECT_EQ(Platform::FileSize(root + "/a/b/f.txt"), 5);
  // Makes the target of the rename below read-only. On Linux a rename needs write access to the
  // folder, not to the file it replaces, so it must still succeed.
  ASSERT_TRUE(Platform::SetReadOnly(root + "/a/b/f.txt", true));
  EXPECT_TRUE(Platform::IsReadOnly(root + "/a/b/f.txt"));
  ASSERT_TRUE(Platform::WriteWholeFile(root + "/g.txt", "new"));
  EXPECT_TRUE(Platform::RenameReplacing(root + "/g.txt", root + "/a/b/f.txt"));
  ASSERT_TRUE(Platform::WriteWholeFile(root + "/a/top.txt", "t"));
  std::vector<std::string> files;
  ASSERT_TRUE(Platform::ListFilesBelow(root + "\\a\\", files));
  // The listing promises no order, so it is sorted before comparing. The names are relative to the
  // folder and use '/', and the empty folder b/c does not appear.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"b/f.txt", "top.txt"}));
  // Anything but files and folders (here a link) makes the listing fail.
  std::filesystem::create_symlink(root + "/g.txt", root + "/a/b/c/link");
  files.clear();
  EXPECT_FALSE(Platform::ListFilesBelow(root + "/a", files));
  EXPECT_FALSE(Platform::ListFilesBelow(root + "/missing", files));
  std::string text;
  ASSERT_TRUE(Platform::ReadWholeFile(root + "/a/b/f.txt", text));
  // The content of g.txt, not the earlier "hello", so the read-only file was really replaced.
  EXPECT_EQ(text, "new");
  // A link to a folder outside the tree goes; what it points to stays.
  ASSERT_TRUE(Platform::CreateDirectories(root + "/outside"));
  ASSERT_TRUE(Platform::WriteWholeFile(root + "/outside/kept.txt", "k"));
  std::filesystem::create_directory_symlink(root + "/outside", root + "/a/b/outside-link");
  // The tree now holds two links and a read-only file's former place; removal must take the links
  // themselves and not walk through them.
  EXPECT_TRUE(Platform::RemoveTree(root + "/a"));
  EXPECT_FALSE(Platform::PathExists(root + "/a"));
  EXPECT_TRUE(Platform::FileExists(root + "/outside/kept.txt"));
  // Removing what does not exist counts as success.
  EXPECT_TRUE(Platform::RemoveTree(root + "/a"));  // already gone
}

TEST(File, DispositionsAndSeek) {
  TestSupport::TempDir dir;
  const std::string path = dir.String() + "/f.bin";
  Platform::File f;
  EXPECT_FALSE(f.Open(path, Platform::FileAccess::Read, Platform::FileDisposition::OpenExisting));
  ASSERT_TRUE(f.Open(path, Platform::FileAccess::ReadWrite, Platform::FileDisposition::CreateNew));
  EXPECT_EQ(f.Write("abcdef", 6), 6u);
  // Two bytes before the end of six gives position 4.
  EXPECT_EQ(f.Seek(-2, Platform::SeekOrigin::End), 4);
  // Zero-filled, so that the two bytes read below form a terminated string for EXPECT_STREQ.
  char buf[8] = {};
  // Only "ef" is left after position 4; a short read is a normal result, not an error.
  EXPECT_EQ(f.Read(buf, sizeof buf), 2u);
  EXPECT_STREQ(buf, "ef");
  f.Close();
  // CreateNew refuses a file that exists, while OpenAlways on the next line takes it with its six
  // bytes intact.
  EXPECT_FALSE(f.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::CreateNew));
  ASSERT_TRUE(f.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::OpenAlways));
  EXPECT_EQ(f.Size(), 6);
  // Opened without a Close before it, so Open has to cope with an object that already holds a
  // file.
  ASSERT_TRUE(f.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::TruncateExisting));
  EXPECT_EQ(f.Size(), 0);
  EXPECT_FALSE(f.Open(dir.String(), Platform::FileAccess::Read,
                      Platform::FileDisposition::OpenExisting));  // a folder is no file
}

// Each sync that reaches the disk is counted; one that has nothing to work
// on (a closed file, a missing file or folder) fails and is not.
TEST(File, SyncsAreCountedOnlyWhenTheyHappen) {
  TestSupport::TempDir dir;
  Platform::File f;
  // The counter is not reset between tests, so only its difference means something.
  const uint64_t before = Platform::CompletedSyncs();
  EXPECT_FALSE(f.SyncData());
  EXPECT_FALSE(Platform::SyncDirectory(dir.String() + "/missing"));
  EXPECT_FALSE(Platform::SyncFileSystemOf(dir.String() + "/missing"));
  // The result lists the paths that failed, here the single one given.
  EXPECT_EQ(Platform::SyncFilesData(std::vector<std::string>{dir.String() + "/missing"}).size(), 1u);
  EXPECT_EQ(Platform::CompletedSyncs(), before);
  ASSERT_TRUE(f.Open(dir.String() + "\\f.bin", Platform::FileAccess::Write, Platform::FileDisposition::CreateNew));
  EXPECT_EQ(f.Write("abc", 3), 3u);
  EXPECT_TRUE(f.SyncData());
  EXPECT_TRUE(f.Sync());
  EXPECT_TRUE(Platform::SyncDirectory(dir.String()));
  EXPECT_TRUE(Platform::SyncFileSystemOf(dir.String()));
  EXPECT_TRUE(Platform::SyncFilesData(std::vector<std::string>{dir.String() + "\\f.bin"}).empty());
  // SyncData, Sync, SyncDirectory, SyncFileSystemOf and the one file of SyncFilesData make five.
  EXPECT_EQ(Platform::CompletedSyncs(), before + 5);
}

// The syncs of many paths run together; each path stands alone: the ones
// that cannot be synced are named, in the order given, and the fault of the
// first is the calling thread's, while every other path is still synced.
TEST(File, ManyPathsAreSyncedTogetherAndTheFailedOnesNamed) {
  TestSupport::TempDir dir;
  std::vector<std::string> files, folders, missing;
  // Spreads 40 files over the folders d0 to d4. A missing path follows the files 0, 13, 26 and 39,
  // so the failures lie among good paths, and one at the very end.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "d" + std::to_string(i % 5) + "/f" + std::to_string(i);
    dir.Write(name, "data " + std::to_string(i));
    files.push_back(dir.String() + "/" + name);
    if (i % 13 == 0) {
      files.push_back(dir.String() + "/gone" + std::to_string(i));
      missing.push_back(files.back());
    }
  }
  // Written with '\' and a closing separator, which the folder sync must accept as well.
  for (int i = 0; i < 5; ++i) folders.push_back(dir.String() + "\\d" + std::to_string(i) + "\\");
  const uint64_t before = Platform::CompletedSyncs();
  EXPECT_EQ(Platform::SyncFilesData(files), missing);
  EXPECT_EQ(Platform::LastFileFault(), Platform::FileFault::Other);
  // Of the 44 paths given, the four missing ones add nothing to the counter.
  EXPECT_EQ(Platform::CompletedSyncs(), before + 40);
  EXPECT_TRUE(Platform::SyncDirectories(folders).empty());
  // The five folders on top of the 40 files.
  EXPECT_EQ(Platform::CompletedSyncs(), before + 45);
  // A file is no folder: its folder sync fails with the fault that says so.
  EXPECT_EQ(Platform::SyncDirectories(std::vector<std::string>{files[0]}), std::vector<std::string>{files[0]});
  EXPECT_EQ(Platform::LastFileFault(), Platform::FileFault::NotFolder);
}

TEST(File, ABoundedReadTakesAWholeFileOrNothing) {
  using Platform::ReadWholeResult;
  TestSupport::TempDir dir;
  // The limit is inclusive: 64 bytes pass a limit of 64, one more byte does not.
  const std::string atLimit = dir.Write("at", std::string(64, 'a')).string();
  const std::string over = dir.Write("over", std::string(65, 'a')).string();
  const std::string empty = dir.Write("empty", "").string();
  const struct {
    std::string path;
    uint64_t limit;
    ReadWholeResult result;
    size_t bytes;
  } cases[] = {
      {atLimit, 64, ReadWholeResult::Ok, 64},
      {over, 64, ReadWholeResult::TooLarge, 0},
      {empty, 0, ReadWholeResult::Ok, 0},
      {dir.String() + "/missing", 64, ReadWholeResult::Missing, 0},
      {dir.String(), 64, ReadWholeResult::Failed, 0},  // a folder
      // Reports no size but has more than the limit: what is read counts.
      {"/proc/self/status", 16, ReadWholeResult::TooLarge, 0},
  };
  for (const auto& c : cases) {
    // Old content that must be gone after every outcome, so that a caller who ignores the result
    // cannot take it for the file's text.
    std::string out = "stale";
    EXPECT_EQ(Platform::ReadWholeFileUpTo(c.path, out, c.limit), c.result) << c.path;
    EXPECT_EQ(out.size(), c.bytes) << c.path;
  }
  std::string status;
  // The same file with room enough, which shows that the refusal above came from the limit and not
  // from the kind of file.
  EXPECT_EQ(Platform::ReadWholeFileUpTo("/proc/self/status", status, 1 << 20), ReadWholeResult::Ok);
  EXPECT_NE(status.find("Name:"), std::string::npos);
}

TEST(Ini, WindowsProfileRules) {
  // Line ends are mixed, and blanks surround a section name, a key and a value; none of them may
  // reach the result, so " 2 " is found as "2".
  const std::string text =
      "\xEF\xBB\xBF; comment\r\n"
      "[ErrorLog]\r\n"
      "OutLogCondition = 2 \r\n"
      "  [ launcher ]  \n"
      "Web=\"http://x/?a=1;b=2\"\n"
      "web=second\n"
      "Quoted='single'\n"
      "Half=\"open\n"
      "Empty=\n"
      "NoEquals\n"
      "[Launcher]\n"
      "Web=third\n"
      "Late=yes\n";
  // An empty optional means that the key or section was not found. "Empty=" and the line without
  // '=' are both found, with an empty value. Quotes go only as a pair, so the lone one in Half
  // stays.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"ERRORLOG", "outlogcondition", "2"},
      {"Launcher", "WEB", "http://x/?a=1;b=2"},  // first match; ';' kept; quotes gone
      {"launcher", "Quoted", "single"},
      {"launcher", "Half", "\"open"},
      {"launcher", "Empty", ""},
      {"launcher", "NoEquals", ""},
      {"launcher", "Late", "yes"},               // a repeated section is searched too
      {"launcher", "Missing", std::nullopt},
      {"Nowhere", "Web", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Platform::IniLookup(text, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
}

TEST(Ini, ProfileFileDefaultsAndBufferSize) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("Launcher.cfg", "[A]\nkey=0123456789\n").string();
  EXPECT_EQ(Platform::GetPrivateProfileText("a", "KEY", "d", path, 2048), "0123456789");
  // The size counts the closing zero, as in the Windows call: 5 leaves room for the four
  // characters "0123".
  EXPECT_EQ(Platform::GetPrivateProfileText("a", "key", "d", path, 5), "0123");
  // The default loses its outer blanks just as a value does.
  EXPECT_EQ(Platform::GetPrivateProfileText("a", "none", " dflt ", path, 2048), "dflt");
  // A missing file is treated like a missing key.
  EXPECT_EQ(Platform::GetPrivateProfileText("a", "key", "d", dir.String() + "/missing.cfg", 2048),
            "d");
}

TEST(Ini, AFileOverTheLimitIsNotRead) {
  TestSupport::TempDir dir;
  std::string text = "[A]\nkey=value\n";
  // Fills the file to exactly the limit with a comment line. The 2 taken off are the ';' and the
  // line feed, which are added around the filler.
  text += ";" + std::string(Platform::kMaxIniFileBytes - text.size() - 2, 'c') + "\n";
  ASSERT_EQ(text.size(), Platform::kMaxIniFileBytes);
  const std::string atLimit = dir.Write("at.cfg", text).string();
  // One byte more than the limit.
  const std::string over = dir.Write("over.cfg", text + "\n").string();
  EXPECT_EQ(Platform::GetPrivateProfileText("A", "key", "d", atLimit, 2048), "value");
  // The key stands at the very start of the file, so reading just the first part would have found
  // it; the default shows that the file is refused as a whole.
  EXPECT_EQ(Platform::GetPrivateProfileText("A", "key", "d", over, 2048), "d");
}

}  // namespace
