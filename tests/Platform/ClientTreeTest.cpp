// The client tree: every call resolves its path beneath the root's
// descriptor, follows no link below the root, and never waits on a FIFO.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/System/ClientTree.h"
#include "Platform/System/File.h"
#include "tests/Support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Platform::ClientTree;
using Platform::FileAccess;
using Platform::FileDisposition;
using Platform::FileFault;

// A client tree holding a regular file, a link to a folder outside it where
// a folder goes, a link to a file outside it where a file goes, and a FIFO.
class ClientTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Write("Media/a.wav", "sound");
    outside_.Write("keep.txt", "outside");
    fs::create_directory_symlink(outside_.Path(), root_ / "Data");
    fs::create_symlink(outside_ / "keep.txt", root_ / "Media/linked.wav");
    ASSERT_EQ(::mkfifo((root_ / "Media/pipe.wav").c_str(), 0644), 0);
    std::string error;
    ASSERT_TRUE(tree_.Open(Root(), error)) << error;
  }

  // The root as the launcher builds it, with '\' separators below it.
  std::string Root() const { return root_.String() + "\\"; }

  // Everything outside, with its bytes: what no call may change.
  std::vector<std::pair<std::string, std::string>> Outside() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(outside_.Path())) {
      files.emplace_back(fs::relative(e.path(), outside_.Path()).string(),
                         e.is_regular_file() ? TestSupport::ReadFile(e.path()) : "<folder>");
    }
    return files;
  }

  TestSupport::TempDir root_{"tree-root"};
  TestSupport::TempDir outside_{"tree-outside"};
  ClientTree tree_;
};

TEST_F(ClientTreeTest, NothingIsReachedThroughALinkAndAFifoIsRefusedAtOnce) {
  const auto before = Outside();
  Platform::File file;
  const struct {
    const char* name;
    std::function<bool()> call;
    FileFault fault;
  } refused[] = {
      {"write below a linked folder",
       [&] { return tree_.OpenFile(file, Root() + "Data\\new.txt", FileAccess::Write, FileDisposition::CreateAlways); },
       FileFault::NotPlain},
      {"write over a linked file",
       [&] { return tree_.OpenFile(file, Root() + "Media\\linked.wav", FileAccess::Write, FileDisposition::OpenExisting); },
       FileFault::NotPlain},
      {"read a linked file",
       [&] { return tree_.OpenFile(file, Root() + "Media\\linked.wav", FileAccess::Read, FileDisposition::OpenExisting); },
       FileFault::NotPlain},
      {"read a FIFO",
       [&] { return tree_.OpenFile(file, Root() + "Media\\pipe.wav", FileAccess::Read, FileDisposition::OpenExisting); },
       FileFault::NotPlain},
      {"write a FIFO",
       [&] { return tree_.OpenFile(file, Root() + "Media\\pipe.wav", FileAccess::Write, FileDisposition::CreateAlways); },
       FileFault::NotPlain},
      {"read a folder",
       [&] { return tree_.OpenFile(file, Root() + "Media", FileAccess::Read, FileDisposition::OpenExisting); },
       FileFault::IsFolder},
      {"make a folder below a linked folder", [&] { return tree_.MakeFolders(Root() + "Data\\Maps"); },
       FileFault::NotPlain},
      {"rename into a linked folder", [&] { return tree_.Rename(Root() + "Media\\a.wav", Root() + "Data\\a.wav"); },
       FileFault::NotPlain},
      {"rename out of a linked folder", [&] { return tree_.Rename(Root() + "Data\\keep.txt", Root() + "keep.txt"); },
       FileFault::NotPlain},
      {"a path that climbs out", [&] { return tree_.MakeFolders(Root() + "Media\\..\\..\\escaped"); },
       FileFault::NotPlain},
      {"a path outside the root", [&] { return tree_.MakeFolders(outside_.String() + "/made"); }, FileFault::Other},
      {"remove below a linked folder", [&] { return tree_.RemoveFile(Root() + "Data\\keep.txt"); },
       FileFault::NotPlain},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Platform::NoteFileFault(FileFault::None);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(Platform::LastFileFault(), c.fault);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(tree_.KindOf(Root() + "Data"), ClientTree::Kind::Other);
  EXPECT_EQ(tree_.KindOf(Root() + "Media\\pipe.wav"), ClientTree::Kind::Other);
  EXPECT_EQ(tree_.KindOf(Root() + "Data\\keep.txt"), ClientTree::Kind::Missing);
  EXPECT_EQ(tree_.FileSize(Root() + "Media\\linked.wav"), -1);
  EXPECT_EQ(tree_.FileSize(Root() + "Media\\a.wav"), 5);
  std::vector<std::string> files;
  EXPECT_FALSE(tree_.ListFilesBelow(Root(), files));  // a tree with a link is not a tree of files
  // Removing a link removes the link, never what it names.
  EXPECT_TRUE(tree_.RemoveTree(Root() + "Data"));
  EXPECT_TRUE(tree_.RemoveFile(Root() + "Media\\linked.wav"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "Data")));
  EXPECT_EQ(Outside(), before);
  EXPECT_TRUE(fs::exists(root_ / "Media/a.wav"));
}

TEST_F(ClientTreeTest, PlainFilesAndFoldersWorkAsThePathFunctionsDo) {
  Platform::File file;
  ASSERT_TRUE(tree_.MakeFolders(Root() + "Texture\\Sub\\Deep"));
  ASSERT_TRUE(tree_.OpenFile(file, Root() + "Texture\\Sub\\Deep\\t.tex", FileAccess::Write,
                             FileDisposition::CreateAlways));
  EXPECT_EQ(file.Write("texture", 7), 7u);
  file.Close();
  ASSERT_TRUE(tree_.Rename(Root() + "Texture\\Sub\\Deep\\t.tex", Root() + "Media\\t.tex"));
  EXPECT_EQ(root_.Read("Media/t.tex"), "texture");
  // A rename replaces a FIFO or a link where the file goes, in one step.
  ASSERT_TRUE(tree_.Rename(Root() + "Media\\t.tex", Root() + "Media\\pipe.wav"));
  EXPECT_EQ(root_.Read("Media/pipe.wav"), "texture");
  ASSERT_TRUE(tree_.OpenFile(file, Root() + "Media\\pipe.wav", FileAccess::Read, FileDisposition::OpenExisting));
  char bytes[8] = {};
  EXPECT_EQ(file.Read(bytes, sizeof bytes), 7u);
  file.Close();
  EXPECT_EQ(tree_.KindOf(Root() + "Texture\\Sub"), ClientTree::Kind::Folder);
  EXPECT_EQ(tree_.KindOf(Root()), ClientTree::Kind::Folder);
  std::vector<std::string> files;
  EXPECT_TRUE(tree_.ListFilesBelow(Root() + "Texture", files));
  EXPECT_TRUE(files.empty());
  // A file where a folder of the path goes.
  EXPECT_FALSE(tree_.MakeFolders(Root() + "Media\\a.wav\\Sub"));
  EXPECT_EQ(Platform::LastFileFault(), FileFault::NotFolder);
  EXPECT_TRUE(tree_.RemoveTree(Root() + "Texture"));
  EXPECT_FALSE(fs::exists(root_ / "Texture"));
}

// The root itself may be reached through a link (a player's games folder);
// only what lies below it is confined.
TEST(ClientTreeRoot, TheRootMayBeALinkButMustBeAFolder) {
  TestSupport::TempDir real("tree-real"), links("tree-links");
  real.Write("Data/a.dat", "a");
  fs::create_directory_symlink(real.Path(), links / "Games");
  ClientTree tree;
  std::string error;
  ASSERT_TRUE(tree.Open((links / "Games").string() + "/", error)) << error;
  EXPECT_EQ(tree.FileSize((links / "Games").string() + "/Data\\a.dat"), 1);

  const std::string file = (links / "file").string();
  TestSupport::WriteFile(file, "not a folder");
  for (const std::string& root : {file, (links / "missing").string()}) {
    ClientTree refused;
    EXPECT_FALSE(refused.Open(root, error));
    EXPECT_NE(error.find(root), std::string::npos) << error;
    EXPECT_FALSE(refused.IsOpen());
  }
  // Every call on a tree that is not open fails.
  Platform::File handle;
  ClientTree closed;
  EXPECT_FALSE(closed.OpenFile(handle, real.String() + "/Data/a.dat", FileAccess::Read, FileDisposition::OpenExisting));
  EXPECT_EQ(closed.KindOf(real.String() + "/Data"), ClientTree::Kind::Missing);
}

}  // namespace
