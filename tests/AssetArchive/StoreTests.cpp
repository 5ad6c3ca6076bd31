// Decoding fetched files into the cache, the journal, and the merge into
// the client tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "CoreBase/AssetArchive/ArchiveStream.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "tests/AssetArchive/AssetTestUtil.h"

namespace {

using namespace AssetArchive;
using AssetTest::ManagerTest;
namespace fs = std::filesystem;

class StoreTest : public ManagerTest {
 protected:
  // One entry per (name, content, code), loaded Busy; returns the fetched
  // bytes of each. `adjust` may change the entries before they are loaded
  // (a list that announces other than the archive holds).
  std::vector<SharedBuffer> Load(const std::vector<std::tuple<std::string, std::string, uint8_t>>& specs,
                                 const std::function<void(std::vector<SAssetFileInfo>&)>& adjust = {}) {
    std::vector<SAssetFileInfo> files;
    std::vector<SharedBuffer> fetched;
    for (const auto& [name, content, code] : specs) {
      std::vector<uint8_t> stored;
      files.push_back(AssetTest::MakeEntry(name, content, code, stored));
      fetched.push_back(Buffer(stored));
    }
    if (adjust) adjust(files);
    LoadFiles(files);
    return fetched;
  }

  const SAssetFileInfo& Entry(size_t i) const { return manager_.List().Entry(i); }
  // Busy and LocalMD5 only, as the workers and the merge change them.
  SAssetFileInfo& MutableEntry(size_t i) { return manager_.List().MutableEntry(i); }
  // Stores entry `i` from its fetched bytes, as its store stage does.
  bool StoreFile(size_t i, const SharedBuffer& fetched) {
    return manager_.Store().InflateAndSaveFile(MutableEntry(i), fetched);
  }

  static SharedBuffer Buffer(const std::vector<uint8_t>& bytes) {
    SharedBuffer b = CByteBuffer::Allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(b->Data(), bytes.data(), bytes.size());
    return b;
  }

  // What lies in the folder cache files are written in (a failed store
  // leaves nothing there).
  std::vector<std::string> FilesBeingWritten() const {
    std::vector<std::string> files;
    Platform::ListFilesBelow(manager_.Store().WritingFolder(), files);
    return files;
  }

  bool Installed(size_t i) const {
    return std::memcmp(Entry(i).LocalMD5, Entry(i).ServerMD5, kDigestFieldSize) == 0;
  }

  // The journal's records, once the batch they wait in is written.
  std::vector<std::string> JournalNames() {
    manager_.Store().Journal().Flush();
    std::vector<std::string> names;
    Platform::File f;
    if (!f.Open(Root() + "Cached/DownloadFileList.bin", Platform::FileAccess::Read,
                Platform::FileDisposition::OpenExisting)) {
      return names;
    }
    CArchiveIn in(f);
    std::string name;
    char digest[kDigestFieldSize];
    while (ReadJournalRecord(in, name, digest)) names.push_back(name);
    return names;
  }

  void WriteJournal(const std::vector<std::pair<std::string, char>>& records) {
    fs::create_directories(RootPath("Cached"));
    Platform::File f;
    ASSERT_TRUE(f.Open(Root() + "Cached/DownloadFileList.bin", Platform::FileAccess::Write,
                       Platform::FileDisposition::CreateAlways));
    CArchiveOut out(f);
    for (const auto& [name, d] : records) {
      char digest[kDigestFieldSize] = {};
      std::memset(digest, d, kDigestTextSize);
      WriteJournalRecord(out, name, digest);
    }
    ASSERT_TRUE(out.Close());
  }
};

TEST_F(StoreTest, EveryCodeIsStoredJournaledAndMerged) {
  const std::string text = AssetTest::TextOf(200000);
  auto fetched = Load({{"Data\\stored.bin", "plain bytes", COMPRESSION_STORED},
                       {"Data\\zlib.txt", text, COMPRESSION_ZLIB},
                       {"Media\\Sub\\lzma.txt", text + "!", COMPRESSION_LZMA}});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(StoreFile(i, fetched[i]));
    EXPECT_FALSE(IsBusy(Entry(i)));
    EXPECT_TRUE(Installed(i));
  }
  EXPECT_EQ(root_.Read("Cached/Data/zlib.txt"), text);
  EXPECT_FALSE(root_.Exists("Data/zlib.txt"));
  EXPECT_EQ(JournalNames(), (std::vector<std::string>{"Data\\stored.bin", "Data\\zlib.txt",
                                                      "Media\\Sub\\lzma.txt"}));
  // The merge takes its digests from the journal, not from memory.
  for (size_t i = 0; i < manager_.List().Size(); ++i) std::memset(MutableEntry(i).LocalMD5, 0, kDigestFieldSize);
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("Data/stored.bin"), "plain bytes");
  EXPECT_EQ(root_.Read("Data/zlib.txt"), text);
  EXPECT_EQ(root_.Read("Media/Sub/lzma.txt"), text + "!");
  EXPECT_FALSE(root_.Exists("Cached"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Installed(i));
  manager_.List().ClearList();
  ASSERT_TRUE(manager_.ReadAidlt());
  ASSERT_EQ(manager_.List().Size(), 3u);
  EXPECT_TRUE(Installed(2));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(StoreTest, FilesGoUnderTheFolderTheManagerWasGivenNotTheNewestPathManager) {
  // A path manager made later takes over the process-wide one; the manager
  // keeps writing where its creator pointed it.
  TestSupport::TempDir elsewhere{"elsewhere"};
  CPathMng newer;
  newer.Init((elsewhere.String() + "/").c_str());
  auto fetched = Load({{"Data\\here.bin", "bytes", COMPRESSION_STORED}});
  EXPECT_TRUE(StoreFile(0, fetched[0]));
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("Data/here.bin"), "bytes");
  EXPECT_FALSE(elsewhere.Exists("Data"));
  EXPECT_FALSE(elsewhere.Exists("Cached"));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(StoreTest, EntryNotBusyIsSkipped) {
  auto fetched = Load({{"a.dat", "abc", COMPRESSION_STORED}});
  SetBusy(MutableEntry(0), false);
  EXPECT_FALSE(StoreFile(0, fetched[0]));
  EXPECT_FALSE(root_.Exists("Cached"));
  EXPECT_FALSE(Installed(0));
}

TEST_F(StoreTest, BadDataWritesNothing) {
  const std::string text = AssetTest::TextOf(5000);
  auto fetched = Load({{"zlib.dat", text, COMPRESSION_ZLIB},
                       {"lzma.dat", text, COMPRESSION_LZMA},
                       {"stored.dat", text, COMPRESSION_STORED},
                       {"code.dat", text, COMPRESSION_STORED},
                       {"huge.dat", text, COMPRESSION_ZLIB}},
                      [](std::vector<SAssetFileInfo>& f) {
                        f[0].FileSize += 1;                   // decodes to one byte less than announced
                        f[1].FileSize -= 1;                   // and one byte more
                        f[2].FileSize = f[2].PackedSize + 1;  // stored, yet larger than its bytes
                        f[3].Compression = 9;
                        f[4].FileSize = 0xFFFFFFFFu;
                      });
  const char* expected[] = {"解压文件(zlib.dat, DestSize:5000, fileSize:5001)失败(err = 0)",
                            "解压文件(lzma.dat, DestSize:4999, fileSize:4999)失败(err = ",
                            "stored with 5000 bytes but announces 5001",
                            "unknown compression code 9", "huge.dat"};
  for (int i = 0; i < 5; ++i) {
    ClearErrors();
    EXPECT_FALSE(StoreFile(i, fetched[i])) << i;
    EXPECT_FALSE(IsBusy(Entry(i)));
    EXPECT_FALSE(Installed(i));
    ASSERT_EQ(Errors().size(), 1u) << i;
    EXPECT_NE(Errors()[0].find(expected[i]), std::string::npos) << Errors()[0];
  }
  EXPECT_TRUE(JournalNames().empty());
  for (const char* name : {"zlib.dat", "lzma.dat", "stored.dat", "code.dat", "huge.dat"}) {
    EXPECT_FALSE(root_.Exists(std::string("Cached/") + name)) << name;
  }
  EXPECT_EQ(FilesBeingWritten(), std::vector<std::string>{});
}

// Every way a file reaches the cache digests the bytes it writes: a body
// that differs from what the list announces is an error for that file and
// leaves nothing behind.
TEST_F(StoreTest, BodiesThatDoNotMatchTheListAreLeftOut) {
  const std::string small = AssetTest::TextOf(70000, 3);
  const std::string big = AssetTest::TextOf(kDecodeBufferSize + 5000, 4);
  struct {
    const char* name;
    std::string content;
    uint8_t code;
    bool inPieces;  // as a large file arrives: a piece stream the writer takes
  } cases[] = {
      {"stored.dat", small, COMPRESSION_STORED, false},
      {"zlib.dat", small, COMPRESSION_ZLIB, false},
      {"lzma.dat", small, COMPRESSION_LZMA, false},
      {"big-zlib.dat", big, COMPRESSION_ZLIB, false},
      {"big-lzma.dat", big, COMPRESSION_LZMA, true},
      {"big-stored.dat", big, COMPRESSION_STORED, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearErrors();
    // The list announces other bytes than the archive holds.
    auto fetched = Load({{c.name, c.content, c.code}}, [&](std::vector<SAssetFileInfo>& f) {
      GetMD5Text(f[0].ServerMD5, c.content.data(), c.content.size() - 1);
    });
    bool stored = false;
    if (c.inPieces) {
      CPieceStream pieces;
      const size_t half = fetched[0]->Size() / 2;
      for (const auto& [from, size] : {std::pair{size_t{0}, half}, std::pair{half, fetched[0]->Size() - half}}) {
        SharedBuffer piece = CByteBuffer::Allocate(size);
        std::memcpy(piece->Data(), fetched[0]->Data() + from, size);
        pieces.Push(piece);
      }
      pieces.End(true);
      stored = manager_.Store().StorePieces(MutableEntry(0), pieces);
    } else {
      stored = StoreFile(0, fetched[0]);
    }
    EXPECT_FALSE(stored);
    EXPECT_FALSE(IsBusy(Entry(0)));
    EXPECT_FALSE(Installed(0));
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("File " + std::string(c.name) + " does not match the file list: its " +
                                  std::to_string(c.content.size()) + " bytes have the MD5 ",
                              0),
              0u)
        << errors[0];
    EXPECT_NE(errors[0].find(std::string(Entry(0).ServerMD5, kDigestTextSize)), std::string::npos);
    EXPECT_FALSE(root_.Exists(std::string("Cached/") + c.name));
    EXPECT_EQ(FilesBeingWritten(), std::vector<std::string>{});
  }
  EXPECT_TRUE(JournalNames().empty());
}

// The digest text of a list may come in capitals.
TEST_F(StoreTest, DigestTextInCapitalsMatches) {
  auto fetched = Load({{"a.dat", "abc", COMPRESSION_STORED}}, [](std::vector<SAssetFileInfo>& f) {
    for (char* c = f[0].ServerMD5; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(*c));
  });
  EXPECT_TRUE(StoreFile(0, fetched[0]));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(StoreTest, LargerFilesPassThroughTheDecodeBufferInPieces) {
  const std::string big = AssetTest::TextOf(kDecodeBufferSize + 1);
  const std::string fits = AssetTest::TextOf(kDecodeBufferSize, 5);
  auto fetched = Load({{"big.dat", big, COMPRESSION_ZLIB},
                       {"fits.dat", fits, COMPRESSION_ZLIB},
                       {"big.lz", big, COMPRESSION_LZMA}});
  ASSERT_TRUE(StoreFile(0, fetched[0]));
  // The last piece of the big file is its one byte beyond the buffer.
  const uint8_t* decodeBuffer = manager_.Store().DecodeBuffer();
  ASSERT_NE(decodeBuffer, nullptr);
  EXPECT_EQ(decodeBuffer[0], static_cast<uint8_t>(big.back()));
  ASSERT_TRUE(StoreFile(1, fetched[1]));
  EXPECT_EQ(std::memcmp(decodeBuffer, fits.data(), fits.size()), 0);
  ASSERT_TRUE(StoreFile(2, fetched[2]));
  EXPECT_EQ(root_.Read("Cached/big.dat"), big);
  EXPECT_EQ(root_.Read("Cached/fits.dat"), fits);
  EXPECT_EQ(root_.Read("Cached/big.lz"), big);
}

TEST_F(StoreTest, ALargeFileThatDecodesWrongLeavesNothingBehind) {
  const std::string big = AssetTest::TextOf(3 * kDecodeBufferSize);
  for (uint8_t code : {COMPRESSION_ZLIB, COMPRESSION_LZMA}) {
    SCOPED_TRACE(int{code});
    ClearErrors();
    // The data ends half way: two pieces decode, the rest is missing.
    auto fetched = Load({{"big.dat", big, code}}, [](std::vector<SAssetFileInfo>& f) { f[0].PackedSize /= 2; });
    SharedBuffer half = CByteBuffer::Allocate(Entry(0).PackedSize);
    std::memcpy(half->Data(), fetched[0]->Data(), half->Size());
    EXPECT_FALSE(StoreFile(0, half));
    EXPECT_FALSE(root_.Exists("Cached/big.dat"));
    EXPECT_EQ(FilesBeingWritten(), std::vector<std::string>{});
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("解压文件(big.dat, DestSize:", 0), 0u) << errors[0];
    EXPECT_FALSE(IsBusy(Entry(0)));
  }
}

TEST_F(StoreTest, OnlyTheTrailingTempSuffixIsDropped) {
  auto fetched = Load({{"data.temp\\x.temp.dat", "abc", COMPRESSION_STORED}});
  ASSERT_TRUE(StoreFile(0, fetched[0]));
  EXPECT_EQ(root_.Read("Cached/data.temp/x.temp.dat"), "abc");
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("data.temp/x.temp.dat"), "abc");
}

// Two entries whose names differ by a trailing ".temp" keep their own
// bytes: no entry's file is the other's file being written.
TEST_F(StoreTest, AnEntryAndItsNameWithTempAddedKeepTheirOwnBytes) {
  auto fetched = Load({{"Data\\x.temp", "the file named x.temp", COMPRESSION_STORED},
                       {"Data\\x", "the file named x", COMPRESSION_STORED}});
  ASSERT_TRUE(StoreFile(0, fetched[0]));
  ASSERT_TRUE(StoreFile(1, fetched[1]));
  EXPECT_TRUE(manager_.MergeAidlt());
  EXPECT_EQ(root_.Read("Data/x.temp"), "the file named x.temp");
  EXPECT_EQ(root_.Read("Data/x"), "the file named x");
  EXPECT_TRUE(Errors().empty());
}

// A folder where a file goes, or a file where a folder of its path goes:
// the merge names the path, leaves what is there, keeps the entry from
// claiming the file (in memory and in the list) and fails; the rest of the
// pass is installed.
TEST_F(StoreTest, AFolderOrAFileInTheWayFailsTheMergeAndIsNamed) {
  root_.Write("Data/a.dat/inside/keep.txt", "the player's");
  root_.Write("Blocked", "a file where a folder goes");
  auto fetched = Load({{"Data\\a.dat", "new a", COMPRESSION_STORED},
                       {"Blocked\\b.dat", "new b", COMPRESSION_STORED},
                       {"Data\\c.dat", "new c", COMPRESSION_STORED}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(StoreFile(i, fetched[i]));
  EXPECT_FALSE(manager_.MergeAidlt());
  const std::string root = manager_.RootPath();
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Installing " + root + "Data\\a.dat failed: a folder of that name is in the way; move "
                          "it away and try again",
                          "Installing " + root + "Blocked\\b.dat failed: a part of that path is a file, not a "
                          "folder; move it away and try again"}));
  EXPECT_EQ(root_.Read("Data/a.dat/inside/keep.txt"), "the player's");
  EXPECT_EQ(root_.Read("Blocked"), "a file where a folder goes");
  EXPECT_EQ(root_.Read("Data/c.dat"), "new c");
  EXPECT_FALSE(root_.Exists("Cached"));
  const std::vector<bool> installed = {false, false, true};
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Installed(i), installed[i]) << Entry(i).Name;
    manager_.List().ClearList();
    ASSERT_TRUE(manager_.ReadAidlt());  // the list on disk says the same
    ASSERT_EQ(manager_.List().Size(), 3u);
  }
}

// The merge installs beneath the client folder only. A folder of the path
// that is a link (to a folder elsewhere) stands in the way: named, the file
// not installed, the folder it names unchanged. A link or a FIFO where the
// file itself goes is replaced by the file; what the link named is left.
// Where the store itself would pass a link (the cache folder), it names it.
TEST_F(StoreTest, NoLinkInTheTreeIsWrittenThrough) {
  TestSupport::TempDir outside{"outside"};
  outside.Write("keep.txt", "outside");
  const std::string root = manager_.RootPath();
  const std::string blocked =
      " failed: a part of that path is a link or a special file, not a folder or a file; move it away and try again";
  const struct {
    const char* name;
    std::function<void()> plant;
    bool installed;
    std::string error;  // the one error, when any
  } cases[] = {
      // First: the store's serial names its file.
      {"the cache folder is a link", [&] { fs::create_directory_symlink(outside.Path(), RootPath("Cached")); }, false,
       "Creating " + root + "Cached\\~Writing\\1" + blocked},
      {"a folder of the path is a link", [&] { fs::create_directory_symlink(outside.Path(), RootPath("Data")); }, false,
       "Installing " + root + "Data\\a.dat" + blocked},
      {"the file is a link",
       [&] {
         fs::create_directories(RootPath("Data"));
         fs::create_symlink(outside / "keep.txt", RootPath("Data/a.dat"));
       },
       true, ""},
      {"the file is a FIFO",
       [&] {
         fs::create_directories(RootPath("Data"));
         ASSERT_EQ(::mkfifo(RootPath("Data/a.dat").c_str(), 0644), 0);
       },
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* planted : {"Data", "Cached"}) fs::remove_all(RootPath(planted));  // a link goes, not its target
    ClearErrors();
    c.plant();
    auto fetched = Load({{"Data\\a.dat", "a", COMPRESSION_STORED}});
    EXPECT_EQ(StoreFile(0, fetched[0]), c.error.find("Creating") == std::string::npos);
    manager_.MergeAidlt();
    EXPECT_EQ(Installed(0), c.installed);
    if (c.installed) {
      EXPECT_EQ(root_.Read("Data/a.dat"), "a");
    }
    EXPECT_EQ(Errors(), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    std::vector<std::string> outsideFiles;
    for (const auto& e : fs::directory_iterator(outside.Path())) outsideFiles.push_back(e.path().filename().string());
    EXPECT_EQ(outsideFiles, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(outside.Read("keep.txt"), "outside");
  }
}

// Two entries of one list where one is a file and a folder of the other:
// the store names the path it cannot write instead of leaving the file out
// silently.
TEST_F(StoreTest, AFileInTheWayInTheCacheIsNamed) {
  auto fetched = Load({{"Data\\d", "a file", COMPRESSION_STORED}, {"Data\\d\\e.dat", "under it", COMPRESSION_STORED}});
  ASSERT_TRUE(StoreFile(0, fetched[0]));
  EXPECT_FALSE(StoreFile(1, fetched[1]));
  EXPECT_FALSE(Installed(1));
  EXPECT_EQ(Errors(), std::vector<std::string>{"Renaming into " + manager_.RootPath() +
                                               "Cached\\Data\\d\\e.dat failed: a part of that path is a file, "
                                               "not a folder; move it away and try again"});
}

TEST_F(StoreTest, MergeReplacesReadOnlyInstalledFiles) {
  root_.Write("Data/a.dat", "old");
  ASSERT_TRUE(Platform::SetReadOnly(Root() + "Data/a.dat", true));
  auto fetched = Load({{"Data\\a.dat", "new", COMPRESSION_STORED}});
  ASSERT_TRUE(StoreFile(0, fetched[0]));
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("Data/a.dat"), "new");
}

TEST_F(StoreTest, JournalNamingAFileTwiceMovesItOnce) {
  Load({{"a.dat", "abc", COMPRESSION_STORED}});
  root_.Write("Cached/a.dat", "cached");
  WriteJournal({{"a.dat", '1'}, {"a.dat", '2'}});
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("a.dat"), "cached");
  EXPECT_EQ(std::string(Entry(0).LocalMD5, kDigestTextSize), std::string(kDigestTextSize, '1'));
  EXPECT_FALSE(root_.Exists("Cached"));
}

// A folder the client tree lacks moves whole, but only when the journal
// names every file in it; other files move one by one.
TEST_F(StoreTest, NewFoldersMoveWholeOnlyWhenEveryFileIsJournaled) {
  auto fetched = Load({{"Fresh\\Deep\\a.dat", "a", COMPRESSION_STORED},
                       {"Fresh\\b.dat", "b", COMPRESSION_STORED},
                       {"Mixed\\c.dat", "c", COMPRESSION_STORED},
                       {"Old\\d.dat", "d", COMPRESSION_STORED},
                       {"top.dat", "t", COMPRESSION_STORED}});
  for (size_t i = 0; i < fetched.size(); ++i) ASSERT_TRUE(StoreFile(i, fetched[i]));
  root_.Write("Cached/Mixed/stray.dat", "stored, its record never written");
  root_.Write("Old/kept.dat", "installed");
  for (size_t i = 0; i < manager_.List().Size(); ++i) std::memset(MutableEntry(i).LocalMD5, 0, kDigestFieldSize);
  manager_.MergeAidlt();
  for (const auto& [path, content] : std::vector<std::pair<std::string, std::string>>{
           {"Fresh/Deep/a.dat", "a"}, {"Fresh/b.dat", "b"}, {"Mixed/c.dat", "c"},
           {"Old/d.dat", "d"}, {"Old/kept.dat", "installed"}, {"top.dat", "t"}}) {
    EXPECT_EQ(root_.Read(path), content) << path;
  }
  EXPECT_FALSE(root_.Exists("Mixed/stray.dat"));
  EXPECT_FALSE(root_.Exists("Cached"));
  for (const SAssetFileInfo& e : manager_.List().Files()) {
    EXPECT_EQ(std::memcmp(e.LocalMD5, e.ServerMD5, kDigestFieldSize), 0) << e.Name;
  }
}

// The merge makes its moves durable by syncing the folders they changed:
// each folder a file moved into, each folder above it up to the client
// folder (the move may have created them), and the cache folders left -
// one by one, or all at once by a sync of the file system.
class MergeSyncTest : public StoreTest, public ::testing::WithParamInterface<ESyncForm> {};

TEST_P(MergeSyncTest, TheMergeSyncsEveryFolderItsMovesChanged) {
  manager_.Store().Journal().SetSyncForm(GetParam());
  root_.Write("Data/kept.dat", "installed");
  auto fetched = Load({{"Data\\New\\Deep\\a.dat", "a", COMPRESSION_STORED},
                       {"Data\\b.dat", "b", COMPRESSION_STORED},
                       {"Fresh\\c.dat", "c", COMPRESSION_STORED}});
  for (size_t i = 0; i < fetched.size(); ++i) ASSERT_TRUE(StoreFile(i, fetched[i]));
  std::set<std::string> synced;
  manager_.Store().Journal().SetObserver([&](EStoreEvent kind, const std::string& name) {
    if (kind == EStoreEvent::TreeFolderSynced) synced.insert(name);
  });
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("Data/New/Deep/a.dat"), "a");
  EXPECT_EQ(root_.Read("Fresh/c.dat"), "c");
  const std::string root = manager_.RootPath();
  const std::string cached = root + kCachedDirName;
  // "Fresh" moved whole: only the client folder and the cache folder changed.
  const std::set<std::string> expected = {root, root + "Data\\", root + "Data\\New\\", root + "Data\\New\\Deep\\",
                                          cached, cached + "Data\\", cached + "Data\\New\\Deep\\"};
  EXPECT_EQ(synced, expected);
}

INSTANTIATE_TEST_SUITE_P(SyncForms, MergeSyncTest, ::testing::Values(ESyncForm::PerFile, ESyncForm::FileSystem),
                         [](const ::testing::TestParamInfo<ESyncForm>& info) {
                           return info.param == ESyncForm::PerFile ? std::string("PerFile") : std::string("FileSystem");
                         });

// A batch whose files cannot all be synced is left out whole: no record
// claims any of its files, the merge installs none of them, and their
// entries need fetching again.
TEST_F(StoreTest, ABatchThatCannotBeSyncedIsLeftOutAndFetchedAgain) {
  manager_.Store().Journal().SetSyncForm(ESyncForm::PerFile);
  auto fetched = Load({{"Data\\a.dat", "a", COMPRESSION_STORED}, {"Data\\b.dat", "b", COMPRESSION_STORED}});
  for (size_t i = 0; i < fetched.size(); ++i) ASSERT_TRUE(StoreFile(i, fetched[i]));
  // The file whose sync fails: it went from the cache before its batch.
  fs::remove(RootPath("Cached/Data/b.dat"));
  EXPECT_FALSE(manager_.Store().Journal().Flush());
  EXPECT_TRUE(JournalNames().empty());
  manager_.MergeAidlt();
  EXPECT_FALSE(root_.Exists("Data/a.dat"));
  EXPECT_FALSE(root_.Exists("Cached"));
  for (size_t i = 0; i < fetched.size(); ++i) {
    EXPECT_FALSE(Installed(i)) << Entry(i).Name;
    EXPECT_TRUE(NeedsFetching(Entry(i))) << Entry(i).Name;
  }
}

// Nothing unjournaled is installed; the folder, which no later merge would
// remove once the tree is current, goes.
TEST_F(StoreTest, WithoutJournalNothingIsMergedAndTheCacheGoes) {
  root_.Write("Cached/a.dat", "cached");
  manager_.MergeAidlt();
  EXPECT_FALSE(root_.Exists("Cached"));
  EXPECT_FALSE(root_.Exists("a.dat"));
  EXPECT_FALSE(root_.Exists("AssetArchive.aidlt"));
}

TEST_F(StoreTest, HostileNamesWriteNothingOutsideTheRoot) {
  // The root lies one level down, so "..\" lands in a folder the test sees.
  const fs::path outside = root_.Path().parent_path() / "outside-of-root";
  fs::remove_all(outside);
  fs::create_directories(RootPath("client"));
  paths_.Init((root_.String() + "/client").c_str());
  auto fetched = Load({{"..\\..\\outside-of-root\\evil.dat", "evil", COMPRESSION_STORED},
                       {"good.dat", "good", COMPRESSION_STORED}});
  EXPECT_FALSE(StoreFile(0, fetched[0]));
  EXPECT_TRUE(StoreFile(1, fetched[1]));
  // A journal that was tampered with: its hostile record is refused, the
  // good one still merged. A folder in the cache is never merged whole.
  root_.Write("client/Cached/outside.dat", "cached");
  fs::create_directories(RootPath("client/Data"));
  root_.Write("client/Data/kept.dat", "installed");
  fs::create_directories(RootPath("client/Cached/Data"));
  Platform::File f;
  ASSERT_TRUE(f.Open(Root() + "client/Cached/DownloadFileList.bin", Platform::FileAccess::Write,
                     Platform::FileDisposition::OpenAlways));
  f.Seek(0, Platform::SeekOrigin::End);
  {
    CArchiveOut out(f);
    const char digest[kDigestFieldSize] = {};
    WriteJournalRecord(out, "..\\outside.dat", digest);
    WriteJournalRecord(out, "/tmp/outside.dat", digest);
    WriteJournalRecord(out, "Data", digest);
    ASSERT_TRUE(out.Close());
  }
  f.Close();
  manager_.MergeAidlt();
  EXPECT_EQ(root_.Read("client/good.dat"), "good");
  EXPECT_EQ(root_.Read("client/Data/kept.dat"), "installed");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(root_.Exists("outside.dat"));
  EXPECT_FALSE(fs::exists("/tmp/outside.dat"));
  EXPECT_EQ(Errors().size(), 3u);
}

}  // namespace
