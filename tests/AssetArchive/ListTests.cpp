// The file list: the local list on disk, the server list, and the archives
// the packer writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "Platform/System/File.h"
#include "Platform/System/Text.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/ChildProcess.h"

namespace {

using namespace AssetArchive;
using AssetTest::ManagerTest;

const char* const kDamagedText = "本地的文件(AssetArchive.aidlt)坏了,需要重新下载文件列表";

SArchiveHeader SampleHeader() {
  SArchiveHeader h;
  for (size_t i = 0; i < sizeof h; ++i) reinterpret_cast<uint8_t*>(&h)[i] = static_cast<uint8_t>(i * 7 + 1);
  return h;
}

SAssetFileInfo Entry(const std::string& name, uint8_t code = COMPRESSION_STORED, char digest = 'a') {
  SAssetFileInfo e;
  e.Name = name;
  e.FileSize = 100;
  e.PackedSize = 80;
  e.Compression = code;
  // lc/lp/pb, then a dictionary of 3.3 MiB (within what an entry may name).
  std::memcpy(e.LzmaProps, "\x5D\x11\x22\x33\x00", kLzmaPropsSize);
  e.Offset = 48;
  std::memset(e.ServerMD5, digest, kDigestTextSize);
  return e;
}

void ExpectSameEntry(const SAssetFileInfo& a, const SAssetFileInfo& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.FileSize, b.FileSize);
  EXPECT_EQ(a.PackedSize, b.PackedSize);
  EXPECT_EQ(a.Compression, b.Compression);
  EXPECT_EQ(std::memcmp(a.LzmaProps, b.LzmaProps, kLzmaPropsSize), 0);
  EXPECT_EQ(a.Offset, b.Offset);
  EXPECT_EQ(std::memcmp(a.ServerMD5, b.ServerMD5, kDigestFieldSize), 0);
  EXPECT_EQ(std::memcmp(a.LocalMD5, b.LocalMD5, kDigestFieldSize), 0);
}

// The list alone, reporting into the test.
class FileListTest : public ::testing::Test {
 protected:
  FileListTest() {
    reporter_.SetCallback([this](const std::string& text) { errors_.push_back(text); });
  }

  // A header that says how the server list is coded.
  static SArchiveHeader ListHeader(uint8_t code, uint32_t decodedSize) {
    SArchiveHeader h{};
    h.ListCompression = code;
    h.ListSize = decodedSize;
    return h;
  }

  CReporter reporter_;
  CFileList list_{reporter_};
  std::vector<std::string> errors_;
};

using LocalListTest = ManagerTest;

TEST_F(LocalListTest, WrittenAndReadBackYieldsTheSameMembers) {
  CFileList& list = manager_.List();
  list.SetSkipPackageDirFiles(false);
  std::vector<SAssetFileInfo> files = {Entry("a.dat", COMPRESSION_STORED), Entry("Data\\b.dat", COMPRESSION_ZLIB),
                                       Entry("Data\\Maps.7z", COMPRESSION_LZMA), Entry("other.txt")};
  std::memset(files[1].LocalMD5, 'b', kDigestTextSize);
  ASSERT_TRUE(list.Assign(SampleHeader(), {2, 1, 1}, files));
  ASSERT_TRUE(manager_.SaveAidlt());
  EXPECT_FALSE(std::filesystem::exists(RootPath("AssetArchive.aidlt.temp")));

  ASSERT_TRUE(list.Assign(SArchiveHeader{}, {}));
  list.SetSkipPackageDirFiles(true);
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_FALSE(list.SkipPackageDirFiles());
  EXPECT_EQ(list.Header(), SampleHeader());
  EXPECT_EQ(list.Counts().FirstPackageCount, 2u);
  EXPECT_EQ(list.Counts().PackageCount, 1u);
  EXPECT_EQ(list.Counts().OtherCount, 1u);
  ASSERT_EQ(list.Size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) ExpectSameEntry(list.Entry(i), files[i]);
  EXPECT_EQ(list.PackageDirs(), std::vector<std::string>{"Data\\Maps"});
  EXPECT_EQ(list.NameIndex().at("other.txt"), 3u);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(LocalListTest, AnyNonZeroFlagByteReadsAsTrue) {
  manager_.List().SetSkipPackageDirFiles(false);
  ASSERT_TRUE(manager_.SaveAidlt());
  std::string bytes = TestSupport::ReadFile(RootPath("AssetArchive.aidlt"));
  bytes[0] = 2;
  TestSupport::WriteFile(RootPath("AssetArchive.aidlt"), bytes);
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_TRUE(manager_.List().SkipPackageDirFiles());
}

TEST_F(LocalListTest, MissingListFailsAndTheLauncherSkipsPackageFolders) {
  CFileList& list = manager_.List();
  list.SetSkipPackageDirFiles(false);
  EXPECT_FALSE(manager_.ReadAidlt());
  EXPECT_TRUE(list.SkipPackageDirFiles());
  // The game client: Init refuses to go on without the list, and the flag
  // is left as it was.
  list.SetSkipPackageDirFiles(false);
  EXPECT_FALSE(manager_.Init("http://127.0.0.1:1/client.vpk", false));
  EXPECT_FALSE(list.SkipPackageDirFiles());
}

TEST_F(LocalListTest, MoreThanOneHundredThousandEntriesIsDamaged) {
  CFileList& list = manager_.List();
  for (uint32_t count : {100000u, 100001u}) {
    ClearErrors();
    ASSERT_TRUE(list.Assign(SampleHeader(), std::vector<SAssetFileInfo>(count, Entry("x"))));
    ASSERT_TRUE(manager_.SaveAidlt());
    ASSERT_TRUE(manager_.ReadAidlt()) << count;
    if (count == 100000u) {
      EXPECT_EQ(list.Header(), SampleHeader());
      EXPECT_EQ(list.Size(), count);
      EXPECT_TRUE(Errors().empty());
    } else {
      EXPECT_EQ(list.Header(), SArchiveHeader{});
      // No count may point past the entries that were kept.
      EXPECT_EQ(list.Counts().Total(), list.Size());
      EXPECT_EQ(Errors(), std::vector<std::string>{kDamagedText});
    }
  }
}

TEST_F(LocalListTest, ListCutInsideAnEntryKeepsWhatWasReadAndZeroesTheHeader) {
  CFileList& list = manager_.List();
  std::vector<SAssetFileInfo> files = {Entry("a.dat"), Entry("b.dat"), Entry("c.dat")};
  std::memset(files[0].LocalMD5, 'a', kDigestTextSize);
  ASSERT_TRUE(list.Assign(SampleHeader(), files));
  ASSERT_TRUE(manager_.SaveAidlt());
  const auto path = RootPath("AssetArchive.aidlt");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 40);

  list.ClearList();
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_EQ(list.Header(), SArchiveHeader{});
  // The counts describe the entries that were read, not the ones the cut
  // file claimed.
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Counts().Total(), 2u);
  ExpectSameEntry(list.Entry(0), files[0]);
  ExpectSameEntry(list.Entry(1), files[1]);
  EXPECT_EQ(list.NameIndex().size(), 2u);
  EXPECT_EQ(Errors(), std::vector<std::string>{kDamagedText});
}

// Only a list read whole decides the flag: an empty or cut file (a power
// cut, a full disk) must not turn package folders on for good.
TEST_F(LocalListTest, TheFlagComesOnlyFromAListReadWhole) {
  CFileList& list = manager_.List();
  list.SetSkipPackageDirFiles(false);
  ASSERT_TRUE(list.Assign(SampleHeader(), {Entry("a.dat"), Entry("b.dat")}));
  ASSERT_TRUE(manager_.SaveAidlt());
  const std::string whole = TestSupport::ReadFile(RootPath("AssetArchive.aidlt"));
  ASSERT_EQ(whole[0], '\0');
  struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"the flag alone", whole.substr(0, 1)}, {"cut in the header", whole.substr(0, 30)},
               {"cut inside an entry", whole.substr(0, whole.size() - 40)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestSupport::WriteFile(RootPath("AssetArchive.aidlt"), c.bytes);
    list.SetSkipPackageDirFiles(true);  // as constructed
    ASSERT_TRUE(manager_.ReadAidlt());
    EXPECT_TRUE(list.SkipPackageDirFiles());
    ASSERT_TRUE(manager_.SaveAidlt());
    EXPECT_EQ(TestSupport::ReadFile(RootPath("AssetArchive.aidlt"))[0], '\1');
  }
  TestSupport::WriteFile(RootPath("AssetArchive.aidlt"), whole);
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_FALSE(list.SkipPackageDirFiles());  // a whole list keeps its 0
}

// A list cut inside its package group keeps the counts of each group in
// step with what was read; saved again (as a merge at the next start would
// save it), it reads back whole without a report. Empty places that earlier
// versions left in a damaged list are passed over without a report each.
TEST_F(LocalListTest, ADamagedListSavedAgainReadsBackWithoutReports) {
  CFileList& list = manager_.List();
  ASSERT_TRUE(list.Assign(SampleHeader(), {3, 1, 0},
                          {Entry("a.dat"), Entry("b.dat"), Entry("c.dat"), Entry("pkg.7z")}));
  ASSERT_TRUE(manager_.SaveAidlt());
  const auto path = RootPath("AssetArchive.aidlt");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 150);  // inside c.dat
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_EQ(Errors(), std::vector<std::string>{kDamagedText});
  ASSERT_TRUE(manager_.SaveAidlt());
  ClearErrors();
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Entry(1).Name, "b.dat");
  EXPECT_EQ(list.Counts().FirstPackageCount, 2u);
  EXPECT_EQ(list.Counts().PackageCount, 0u);
  EXPECT_TRUE(list.PackageDirs().empty());

  ASSERT_TRUE(list.Assign(SampleHeader(), {3, 1, 0}, {Entry("a.dat"), Entry(""), Entry(""), Entry("pkg.7z")}));
  ASSERT_TRUE(manager_.SaveAidlt());
  ClearErrors();
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_EQ(Errors(), std::vector<std::string>{});
  EXPECT_EQ(list.Header(), SampleHeader());
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Counts().FirstPackageCount, 1u);
  EXPECT_EQ(list.Counts().PackageCount, 1u);
  EXPECT_EQ(list.PackageDirs(), std::vector<std::string>{"pkg"});
}

TEST_F(LocalListTest, HostileNameInTheLocalListIsDropped) {
  CFileList& list = manager_.List();
  ASSERT_TRUE(list.Assign(SArchiveHeader{}, {2, 1, 0},
                          {Entry("ok.dat"), Entry("..\\..\\evil.dat"), Entry("pkg.7z")}));
  ASSERT_TRUE(manager_.SaveAidlt());
  ASSERT_TRUE(manager_.ReadAidlt());
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Entry(0).Name, "ok.dat");
  EXPECT_EQ(list.Entry(1).Name, "pkg.7z");
  EXPECT_EQ(list.Counts().FirstPackageCount, 1u);
  EXPECT_EQ(list.Counts().PackageCount, 1u);
  EXPECT_EQ(list.PackageDirs(), std::vector<std::string>{"pkg"});
  EXPECT_EQ(Errors().size(), 1u);
}

// The local list is outside input too (a damaged disk, another program):
// an entry whose sizes no archive holds is dropped with a report, as a
// hostile name is; a digest field that is not one makes the list damaged.
TEST_F(LocalListTest, HostileSizesAreDroppedAndADigestThatIsNotOneIsDamage) {
  CFileList& list = manager_.List();
  SAssetFileInfo wraps = Entry("wraps.dat");
  wraps.Offset = 100;
  wraps.PackedSize = ~uint64_t{0} - 49;
  SAssetFileInfo dictionary = Entry("dictionary.dat", COMPRESSION_LZMA);
  dictionary.LzmaProps[4] = 0x80;  // 2 GiB and a little
  SArchiveHeader header = SampleHeader();
  SetListPlace(header, 2, 48, 99);
  ASSERT_TRUE(list.Assign(header, {Entry("ok.dat"), wraps, dictionary, Entry("after.dat")}));
  ASSERT_TRUE(manager_.SaveAidlt());
  ASSERT_TRUE(manager_.ReadAidlt());
  std::vector<std::string> names;
  for (const SAssetFileInfo& e : list.Files()) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ok.dat", "after.dat"}));
  EXPECT_EQ(list.Header(), header);
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("AssetArchive.aidlt stores wraps.dat in 18446744073709551566 bytes at offset 100", 0), 0u)
      << errors[0];
  EXPECT_EQ(errors[1].rfind("AssetArchive.aidlt codes dictionary.dat with an LZMA dictionary of", 0), 0u)
      << errors[1];

  for (const char* field : {"server", "local"}) {
    SCOPED_TRACE(field);
    ClearErrors();
    SAssetFileInfo bad = Entry("bad.dat");
    char* digest = std::string(field) == "server" ? bad.ServerMD5 : bad.LocalMD5;
    std::memcpy(digest, "\x1b]0;owned\x07", 11);
    ASSERT_TRUE(list.Assign(header, {Entry("ok.dat"), bad, Entry("after.dat")}));
    ASSERT_TRUE(manager_.SaveAidlt());
    ASSERT_TRUE(manager_.ReadAidlt());
    EXPECT_EQ(Errors(), std::vector<std::string>{kDamagedText});
    EXPECT_EQ(list.Header(), SArchiveHeader{});  // the server's list is fetched again
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Entry(0).Name, "ok.dat");
  }
}

// The manager's getters answer from its list.
TEST_F(LocalListTest, TheManagerAnswersFromItsList) {
  SArchiveHeader header{};
  header.VersionHigh = 0x00010002;
  header.VersionLow = 0x00030004;
  ASSERT_TRUE(manager_.List().Assign(header, {0, 1, 0}, {Entry("Data\\Maps.7z")}));
  EXPECT_EQ(manager_.GetArchiveVersion(), std::make_pair(0x00010002u, 0x00030004u));
  ASSERT_NE(manager_.GetFileInfo(0), nullptr);
  EXPECT_EQ(manager_.GetFileInfo(0)->Name, "Data\\Maps.7z");
  EXPECT_EQ(manager_.GetFileInfo(1), nullptr);
  EXPECT_TRUE(manager_.IsInPackageDir("Data\\Maps\\a.dat"));
}

using ServerListTest = FileListTest;

TEST_F(ServerListTest, ReplacesTheListAndCarriesInstalledDigestsOver) {
  SAssetFileInfo old = Entry("Data\\Maps\\a.dat");
  std::memset(old.LocalMD5, 'l', kDigestTextSize);
  ASSERT_TRUE(list_.Assign(SArchiveHeader{}, {old}));

  std::vector<SAssetFileInfo> server = {Entry("Data/Maps/a.dat", COMPRESSION_ZLIB, '5'), Entry("new.dat"),
                                        Entry("dup.dat", COMPRESSION_STORED, '1'),
                                        Entry("dup.dat", COMPRESSION_STORED, '2'),
                                        Entry("Data/Maps.7z", COMPRESSION_LZMA), Entry("readme.txt")};
  const auto bytes = AssetTest::ServerListBytes({4, 1, 1}, server);
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size()));
  // The second entry of one name is refused: both would be marked current
  // while the file held only one of them.
  ASSERT_EQ(list_.Size(), 5u);
  EXPECT_EQ(list_.Entry(0).Name, "Data\\Maps\\a.dat");
  EXPECT_EQ(std::memcmp(list_.Entry(0).LocalMD5, old.LocalMD5, kDigestFieldSize), 0);
  EXPECT_EQ(std::string(list_.Entry(1).LocalMD5, kDigestFieldSize), std::string(kDigestFieldSize, '\0'));
  EXPECT_TRUE(NeedsFetching(list_.Entry(1)));
  EXPECT_EQ(list_.NameIndex().at("dup.dat"), 2u);
  EXPECT_EQ(list_.IndexOf("dup.dat"), 2);
  EXPECT_EQ(list_.IndexOf("Data/Maps/a.dat"), -1);
  EXPECT_EQ(list_.Entry(2).ServerMD5[0], '1');
  EXPECT_EQ(list_.Entry(3).Name, "Data\\Maps.7z");
  EXPECT_EQ(list_.PackageDirs(), std::vector<std::string>{"Data\\Maps"});
  EXPECT_EQ(list_.Counts().FirstPackageCount, 3u);
  EXPECT_EQ(list_.Counts().Total(), 5u);
  EXPECT_EQ(errors_, std::vector<std::string>{
                         "The file list from the server names dup.dat a second time; the entry is refused"});
}

// An archive of 1000 bytes: entries whose bytes reach past it are refused
// one by one. A refused name keeps its old entry while that one vouches for
// the installed copy; one that does not (nothing current installed) is left
// out, its offsets being the old archive's.
TEST_F(ServerListTest, EntriesPastTheArchivesEndAreRefusedAndTheInstalledOnesKept) {
  auto installed = [](SAssetFileInfo e) {
    std::memcpy(e.LocalMD5, e.ServerMD5, kDigestFieldSize);
    return e;
  };
  const SAssetFileInfo kept = installed(Entry("kept.dat", COMPRESSION_STORED, 'k'));
  const SAssetFileInfo stale = Entry("stale.dat", COMPRESSION_STORED, 's');
  ASSERT_TRUE(list_.Assign(SArchiveHeader{}, {kept, stale, installed(Entry("end.dat", COMPRESSION_STORED, 'e'))}));

  struct {
    const char* name;
    uint64_t offset;
    bool taken;
  } cases[] = {{"kept.dat", 921, false}, {"stale.dat", 2000, false}, {"new.dat", 1000, false},
               {"end.dat", 920, true},   {"first.dat", 0, true}};
  std::vector<SAssetFileInfo> server;
  std::vector<std::string> refusals;
  for (const auto& c : cases) {
    SAssetFileInfo e = Entry(c.name, COMPRESSION_STORED, 'd');
    e.Offset = c.offset;
    server.push_back(e);
    if (!c.taken) {
      refusals.push_back(std::string("The file list from the server stores ") + c.name + " in 80 bytes at offset " +
                         std::to_string(c.offset) + ", past the end of the resource archive (1000 bytes); the entry "
                         "is refused");
    }
  }
  const auto bytes = AssetTest::ServerListBytes({5, 0, 0}, server);
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size(), 1000));
  EXPECT_EQ(errors_, refusals);
  ASSERT_EQ(list_.Size(), 3u);
  ExpectSameEntry(list_.Entry(0), kept);  // as it was, old offset and digests
  EXPECT_EQ(list_.Entry(1).Name, "end.dat");
  EXPECT_EQ(list_.Entry(1).Offset, 920u);
  EXPECT_EQ(list_.Entry(1).ServerMD5[0], 'd');
  EXPECT_EQ(list_.Entry(1).LocalMD5[0], 'e');  // carried over: it needs fetching
  EXPECT_EQ(list_.Entry(2).Name, "first.dat");
  EXPECT_EQ(list_.IndexOf("stale.dat"), -1);
  EXPECT_EQ(list_.IndexOf("new.dat"), -1);
  EXPECT_EQ(list_.Counts().FirstPackageCount, 3u);
}

// Sizes no archive holds are refused whether or not the archive's length is
// known: a server that withholds it ("Content-Range: bytes 0-47/*") would
// otherwise let an entry's end wrap past 2^64 and two entries join into a
// small range that the store reads past. The bound is the 2^48 bytes form 2
// addresses; an LZMA dictionary is held to the packer's 64 MiB.
TEST_F(ServerListTest, SizesNoArchiveHoldsAreRefusedWhateverTheArchivesLength) {
  const uint64_t end = kMaxArchiveEnd;
  const std::string past = " bytes a resource archive may hold; the entry is refused";
  const struct {
    const char* name;
    uint64_t offset, packed, decoded;
    uint32_t dict;  // LZMA dictionary (code 2), else 0
    std::string error;  // empty: taken
  } cases[] = {
      {"wraps.dat", 100, ~uint64_t{0} - 49, 10, 0,
       "stores wraps.dat in 18446744073709551566 bytes at offset 100, past the 281474976710656" + past},
      {"wraps-at-start.dat", ~uint64_t{0}, 80, 80, 0,
       "stores wraps-at-start.dat in 80 bytes at offset 18446744073709551615, past the 281474976710656" + past},
      {"one-past.dat", end - 79, 80, 80, 0,
       "stores one-past.dat in 80 bytes at offset 281474976710577, past the 281474976710656" + past},
      {"at-the-end.dat", end - 80, 80, 80, 0, ""},
      {"decodes-past.dat", 48, 80, end + 1, 0,
       "announces 281474976710657 decoded bytes for decodes-past.dat, more than the 281474976710656" + past},
      {"decodes-to-the-end.dat", 48, 80, end, 0, ""},
      {"dictionary-over.dat", 48, 80, 80, (64u << 20) + 1,
       "codes dictionary-over.dat with an LZMA dictionary of 67108865 bytes, over the limit of 67108864; the entry "
       "is refused"},
      {"dictionary-4g.dat", 48, 80, 80, 0xFFFFFFFFu,
       "codes dictionary-4g.dat with an LZMA dictionary of 4294967295 bytes, over the limit of 67108864; the entry "
       "is refused"},
      {"dictionary-at.dat", 48, 80, 80, 64u << 20, ""},
  };
  std::vector<SAssetFileInfo> server;
  std::vector<std::string> refusals, taken;
  for (const auto& c : cases) {
    SAssetFileInfo e = Entry(c.name, c.dict != 0 ? COMPRESSION_LZMA : COMPRESSION_ZLIB);
    e.Offset = c.offset;
    e.PackedSize = c.packed;
    e.FileSize = c.decoded;
    std::memcpy(e.LzmaProps + 1, &c.dict, sizeof c.dict);
    server.push_back(e);
    if (c.error.empty()) {
      taken.push_back(c.name);
    } else {
      refusals.push_back("The file list from the server " + c.error);
    }
  }
  SServerList list;
  list.Counts = {static_cast<uint32_t>(server.size()), 0, 0};
  list.Files = server;
  const std::vector<uint8_t> bytes = SerializeServerList(list, 2);
  SArchiveHeader header{};
  SetListPlace(header, 2, 48, static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(list_.Assign(header, {}));
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size()));  // the length withheld
  EXPECT_EQ(errors_, refusals);
  std::vector<std::string> names;
  for (const SAssetFileInfo& e : list_.Files()) names.push_back(e.Name);
  EXPECT_EQ(names, taken);
}

// A digest is 32 hexadecimal digits; anything else in its place is a
// damaged list (and its bytes, escape sequences among them, would reach
// the terminal in the store's mismatch message).
TEST_F(ServerListTest, ADigestThatIsNotHexadecimalDamagesTheList) {
  const std::string escape = "\x1b]0;owned\x07";
  for (const std::string& digest : {escape + std::string(32 - escape.size(), 'a'), std::string(31, 'a') + "g",
                                    std::string(31, 'a') + '\0'}) {
    errors_.clear();
    ASSERT_TRUE(list_.Assign(SArchiveHeader{}, {Entry("kept.dat")}));
    SAssetFileInfo bad = Entry("Data\\bad.dat");
    std::memcpy(bad.ServerMD5, digest.data(), kDigestTextSize);
    const auto bytes = AssetTest::ServerListBytes({2, 0, 0}, {Entry("Data\\good.dat"), bad});
    EXPECT_FALSE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size()));
    ASSERT_EQ(list_.Size(), 1u);
    EXPECT_EQ(list_.Entry(0).Name, "kept.dat");
    EXPECT_EQ(errors_, std::vector<std::string>{"The file list from the server is damaged: the digest of "
                                                "Data\\bad.dat (entry 1) is not 32 hexadecimal digits"});
  }
  // Capitals are digits too: servers have written them.
  const auto upper = AssetTest::ServerListBytes({1, 0, 0}, {Entry("Data\\upper.dat", COMPRESSION_STORED, 'F')});
  errors_.clear();
  EXPECT_TRUE(list_.UpdateFilesInPackageInfo(upper.data(), upper.size()));
  EXPECT_TRUE(errors_.empty());
}

// Names that differ only in case are one file on Windows and on a
// case-folding volume: the first is kept, the others refused, whatever
// script the letters are of.
TEST_F(ServerListTest, NamesThatDifferOnlyInCaseAreOneFile) {
  const AssetTest::AnsiCharset utf8("UTF-8");
  const std::vector<SAssetFileInfo> server = {
      Entry("Data\\a.dat"), Entry("DATA\\A.DAT"), Entry("data/a.dat"), Entry("Data\\\u017ftuff.dat"),
      Entry("Data\\STUFF.dat"), Entry("Data\\b.dat")};
  const auto bytes = AssetTest::ServerListBytes({6, 0, 0}, server);
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size()));
  std::vector<std::string> names;
  for (const SAssetFileInfo& e : list_.Files()) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Data\\a.dat", "Data\\\u017ftuff.dat", "Data\\b.dat"}));
  const std::string same = " (the same file where case is not told apart); the entry is refused";
  EXPECT_EQ(errors_, (std::vector<std::string>{
                         "The file list from the server names Data\\a.dat a second time, as DATA\\A.DAT" + same,
                         "The file list from the server names Data\\a.dat a second time, as data\\a.dat" + same,
                         "The file list from the server names Data\\\u017ftuff.dat a second time, as "
                         "Data\\STUFF.dat" + same}));
}

TEST_F(ServerListTest, PackageFolderIsTheImmediateParentWithoutRegardToCase) {
  ASSERT_TRUE(list_.Assign(SArchiveHeader{}, {0, 1, 0}, {Entry("Data\\Maps.7z")}));
  struct {
    const char* name;
    bool inside;
  } cases[] = {{"Data\\Maps\\a.dat", true},   {"data\\maps\\c.dat", true},
               {"Data\\Maps\\Sub\\b.dat", false}, {"Data\\Maps.7z", false},
               {"Data\\MapsX\\a.dat", false}, {"Maps\\a.dat", false}};
  for (const auto& c : cases) EXPECT_EQ(list_.IsInPackageDir(c.name), c.inside) << c.name;
}

TEST_F(ServerListTest, DoubleByteTrailBytesAreNotFolded) {
  Platform::SetAnsiCharset("GBK");
  // 0x81 0x41 and 0x81 0x61 are two different characters whose trail bytes
  // look like 'A' and 'a'.
  ASSERT_TRUE(list_.Assign(SArchiveHeader{}, {0, 1, 0}, {Entry("\x81\x41.7z")}));
  EXPECT_TRUE(list_.IsInPackageDir("\x81\x41\\x.dat"));
  EXPECT_FALSE(list_.IsInPackageDir("\x81\x61\\x.dat"));
  Platform::SetAnsiCharset({});
}

// The update pass fetches the first package's outdated entries, leaving out
// those inside a package folder while the flag says so.
TEST_F(ServerListTest, TheUpdatePassWantsOutdatedEntriesOutsidePackageFolders) {
  SAssetFileInfo current = Entry("Data\\current.dat");
  std::memcpy(current.LocalMD5, current.ServerMD5, kDigestFieldSize);
  ASSERT_TRUE(list_.Assign(SArchiveHeader{}, {3, 1, 0},
                           {Entry("Data\\Maps\\a.dat"), current, Entry("Data\\b.dat"), Entry("Data\\Maps.7z")}));
  EXPECT_EQ(list_.FirstPackageEnd(), 3u);
  struct {
    bool skip;
    std::vector<bool> wanted;
  } cases[] = {{true, {false, false, true}}, {false, {true, false, true}}};
  for (const auto& c : cases) {
    list_.SetSkipPackageDirFiles(c.skip);
    std::vector<bool> wanted;
    for (size_t i = 0; i < list_.FirstPackageEnd(); ++i) wanted.push_back(list_.UpdatePassWants(list_.Entry(i)));
    EXPECT_EQ(wanted, c.wanted) << c.skip;
  }
}

// Counts that do not add up to the entries would let an index below a
// count lie outside them.
TEST_F(ServerListTest, AssignedCountsMustAddUpToTheEntries) {
  ASSERT_TRUE(list_.Assign(SampleHeader(), {Entry("kept.dat")}));
  EXPECT_FALSE(list_.Assign(SArchiveHeader{}, {2, 0, 0}, {Entry("a"), Entry("b"), Entry("c")}));
  ASSERT_EQ(list_.Size(), 1u);
  EXPECT_EQ(list_.Entry(0).Name, "kept.dat");
  EXPECT_EQ(list_.Header(), SampleHeader());
}

TEST_F(ServerListTest, DamagedOrHostileListsLeaveTheOldList) {
  std::vector<uint8_t> good = AssetTest::ServerListBytes({2, 0, 0}, {Entry("a"), Entry("b")});
  std::vector<uint8_t> tooMany = good;
  tooMany[0] = 0xFF;
  tooMany[1] = 0xFF;
  tooMany[2] = 0xFF;  // 16 million entries in a few dozen bytes
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  std::vector<uint8_t> shortCounts(good.begin(), good.begin() + 7);
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint8_t listCode;
    uint32_t listSize;
    const char* error;
  } cases[] = {
      {"count beyond the bytes", tooMany, COMPRESSION_STORED, 0, "more than its"},
      {"cut inside an entry", cut, COMPRESSION_STORED, 0, "ends inside entry 1"},
      {"counts cut", shortCounts, COMPRESSION_STORED, 0, "shorter than its counts"},
      {"unknown list code", good, 7, 0, "unknown compression code 7"},
      {"undecodable", good, COMPRESSION_ZLIB, 100, "解压文件列表(DestSize:0, fileSize:100)失败(err = -3)"},
  };
  for (const auto& c : cases) {
    errors_.clear();
    ASSERT_TRUE(list_.Assign(ListHeader(c.listCode, c.listSize), {Entry("kept.dat")}));
    EXPECT_FALSE(list_.UpdateFilesInPackageInfo(c.bytes.data(), c.bytes.size())) << c.what;
    ASSERT_EQ(list_.Size(), 1u) << c.what;
    EXPECT_EQ(list_.Entry(0).Name, "kept.dat");
    ASSERT_EQ(errors_.size(), 1u) << c.what;
    EXPECT_NE(errors_[0].find(c.error), std::string::npos) << c.what << ": " << errors_[0];
  }
}

TEST_F(ServerListTest, DecodedLengthThatDiffersIsReportedWithErrorZero) {
  const std::vector<uint8_t> raw = AssetTest::ServerListBytes({1, 0, 0}, {Entry("a")});
  std::vector<uint8_t> coded;
  ASSERT_TRUE(EncodeZlib(raw.data(), raw.size(), 6, coded));
  list_.SetHeader(ListHeader(COMPRESSION_ZLIB, static_cast<uint32_t>(raw.size() + 1)));
  EXPECT_FALSE(list_.UpdateFilesInPackageInfo(coded.data(), coded.size()));
  const std::string expected = "解压文件列表(DestSize:" + std::to_string(raw.size()) +
                               ", fileSize:" + std::to_string(raw.size() + 1) + ")失败(err = 0)";
  EXPECT_EQ(errors_, std::vector<std::string>{expected});
}

// The decoded size is allocated before decoding: a header may not make the
// launcher take gigabytes for a list a few bytes long, nor a list that does
// decode to more than any client's list needs.
TEST_F(ServerListTest, DecodedSizeOverTheLimitIsRefusedBeforeDecoding) {
  SAssetFileInfo longName = Entry(std::string(kMaxListSize, 'n'));
  const std::vector<uint8_t> raw = AssetTest::ServerListBytes({1, 0, 0}, {longName});
  std::vector<uint8_t> coded;
  ASSERT_TRUE(EncodeZlib(raw.data(), raw.size(), 6, coded));
  struct {
    const char* what;
    uint32_t listSize;
  } cases[] = {{"a list that decodes to more", static_cast<uint32_t>(raw.size())},
               {"a size no list decodes to", 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    errors_.clear();
    ASSERT_TRUE(list_.Assign(ListHeader(COMPRESSION_ZLIB, c.listSize), {Entry("kept.dat")}));
    EXPECT_FALSE(list_.UpdateFilesInPackageInfo(coded.data(), coded.size())) << c.what;
    ASSERT_EQ(list_.Size(), 1u) << c.what;
    EXPECT_EQ(list_.Entry(0).Name, "kept.dat");
    const std::string expected = "The file list announces " + std::to_string(c.listSize) +
                                 " decoded bytes, over the limit of " + std::to_string(kMaxListSize);
    EXPECT_EQ(errors_, std::vector<std::string>{expected}) << c.what;
  }
}

TEST_F(ServerListTest, NamesOutsideTheClientRootAreRefused) {
  std::vector<SAssetFileInfo> server = {Entry("ok1"), Entry("..\\..\\evil"), Entry("/etc/evil"),
                                        Entry("pkg.7z"), Entry("C:\\evil"), Entry("ok2"),
                                        Entry("a/../../evil"), Entry("")};
  const auto bytes = AssetTest::ServerListBytes({3, 2, 3}, server);
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size()));
  std::vector<std::string> names;
  for (const auto& e : list_.Files()) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ok1", "pkg.7z", "ok2"}));
  EXPECT_EQ(list_.Counts().FirstPackageCount, 1u);
  EXPECT_EQ(list_.Counts().PackageCount, 1u);
  EXPECT_EQ(list_.Counts().OtherCount, 1u);
  EXPECT_EQ(list_.PackageDirs(), std::vector<std::string>{"pkg"});
  EXPECT_EQ(errors_.size(), 5u);
  for (const std::string& e : errors_) EXPECT_NE(e.find("refused"), std::string::npos) << e;
}

// An entry that names the updater's own files would be stored over them
// (the journal, the list) or installed into the folder the merge deletes:
// refused with the name it would reach, through the same report.
TEST_F(ServerListTest, NamesOfTheUpdatersOwnFilesAreRefused) {
  std::vector<SAssetFileInfo> server = {Entry("ok"), Entry("Cached\\x.dat"), Entry("assetarchive.aidlt"),
                                        Entry("DownloadFileList.bin"), Entry("~Writing/x")};
  const auto bytes = AssetTest::ServerListBytes({5, 0, 0}, server);
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size()));
  ASSERT_EQ(list_.Size(), 1u);
  EXPECT_EQ(list_.Entry(0).Name, "ok");
  const std::string from = "The file list from the server names ";
  EXPECT_EQ(errors_, (std::vector<std::string>{
                         from + "\"Cached\\x.dat\", which is the updater's own Cached\\, not a client file; "
                                "the entry is refused",
                         from + "\"assetarchive.aidlt\", which is the updater's own AssetArchive.aidlt, not a "
                                "client file; the entry is refused",
                         from + "\"DownloadFileList.bin\", which is the updater's own DownloadFileList.bin, not a "
                                "client file; the entry is refused",
                         from + "\"~Writing\\x\", which is the updater's own ~Writing\\, not a client file; "
                                "the entry is refused"}));
}

TEST_F(ServerListTest, InfoLookupsStayInBounds) {
  SArchiveHeader header{};
  header.VersionHigh = 0x00010002;
  header.VersionLow = 0x00030004;
  ASSERT_TRUE(list_.Assign(header, {Entry("a")}));
  EXPECT_EQ(list_.GetFileInfo(-1), nullptr);
  EXPECT_EQ(list_.GetFileInfo(1), nullptr);
  ASSERT_NE(list_.GetFileInfo(0), nullptr);
  EXPECT_EQ(list_.GetFileInfo(0)->Name, "a");
  EXPECT_EQ(list_.GetArchiveVersion(), std::make_pair(0x00010002u, 0x00030004u));
}

// Archives from the packer, with every list code and both file codes,
// parsed as the launcher parses them; each file's bytes stored and merged
// give back the folder.
TEST_F(LocalListTest, PackedArchivesParseAndInstallTheFolder) {
  TestSupport::TempDir source("pack-src");
  source.Write("Data/Maps/a.dat", AssetTest::TextOf(300000));
  source.Write("Data/noise.bin", AssetTest::NoiseOf(70000));
  source.Write("System/Client.cfg", "x=1\n");
  source.Write("empty", "");
  source.Write("Data/Maps.7z", AssetTest::NoiseOf(1000, 2));
  source.Write("readme.txt", AssetTest::TextOf(5000, 9));
  struct {
    const char* listCodec;
    const char* fileCodec;
  } cases[] = {{"none", "--zlib"}, {"zlib", "--lzma"}, {"lzma", "--zlib"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listCodec) + " " + c.fileCodec);
    const std::string archive = root_.String() + "/a.arc";
    ASSERT_EQ(AssetTest::RunPack({"build", source.String(), archive, "--quiet", "--list-codec",
                                  c.listCodec, c.fileCodec, "--version", "2.1.7.9", "--package",
                                  "Data/Maps.7z", "--other", "readme.txt"}),
              0);
    std::vector<uint8_t> stored, whole;
    SArchiveHeader header;
    ASSERT_TRUE(AssetTest::ReadArchiveHead(archive, header, stored));
    ASSERT_TRUE(Platform::ReadWholeFile(archive, whole));
    CFileList& list = manager_.List();
    list.SetHeader(header);
    EXPECT_EQ(manager_.GetArchiveVersion(), std::make_pair(0x00020001u, 0x00070009u));
    ASSERT_TRUE(list.UpdateFilesInPackageInfo(stored.data(), stored.size()));
    EXPECT_EQ(list.Counts().FirstPackageCount, 4u);
    EXPECT_EQ(list.PackageDirs(), std::vector<std::string>{"Data\\Maps"});
    ASSERT_EQ(list.Size(), 6u);
    EXPECT_EQ(list.Entry(5).Name, "readme.txt");
    for (size_t i = 0; i < list.Size(); ++i) {
      SAssetFileInfo& e = list.MutableEntry(i);
      auto data = CByteBuffer::Allocate(e.PackedSize);
      std::memcpy(data->Data(), whole.data() + e.Offset, e.PackedSize);
      SetBusy(e, true);
      EXPECT_TRUE(manager_.Store().InflateAndSaveFile(e, data)) << e.Name;
    }
    manager_.MergeAidlt();
    for (const char* name : {"Data/Maps/a.dat", "Data/noise.bin", "System/Client.cfg", "empty",
                             "Data/Maps.7z", "readme.txt"}) {
      EXPECT_EQ(root_.Read(name), source.Read(name)) << name;
    }
    EXPECT_EQ(list.Entry(1).Compression, COMPRESSION_STORED);  // noise is stored
    EXPECT_TRUE(Errors().empty());
  }
}

// Form 2 keeps the header's 48 bytes: the list's place moves into the
// reserved tail, and the word a form-1 reader takes for the stored list's
// size holds what every such reader refuses before fetching.
TEST(ArchiveForm, TheSecondFormKeepsTheHeaderAndStopsFormOneReaders) {
  SArchiveHeader one{};
  SetListPlace(one, 1, 1000, 55);
  EXPECT_EQ(HeaderForm(one), 1);
  EXPECT_EQ(one.ListOffset, 1000u);
  EXPECT_EQ(one.ListPackedSize, 55u);
  EXPECT_EQ(ListStart(one), 1000u);
  EXPECT_EQ(ListStoredSize(one), 55u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.Reserved2), 6), std::string(6, '\0'));

  SArchiveHeader two{};
  const uint64_t past = (5ull << 30) + 7;
  SetListPlace(two, 2, past, 1234);
  EXPECT_EQ(HeaderForm(two), 2);
  EXPECT_EQ(ListStart(two), past);
  EXPECT_EQ(ListStoredSize(two), 1234u);
  EXPECT_GT(two.ListPackedSize, kMaxStoredListSize);  // what a form-1 reader checks first
  std::string why;
  EXPECT_TRUE(CheckHeaderForm(two, why));
  two.ListPackedSize = 1234;
  EXPECT_FALSE(CheckHeaderForm(two, why));
  EXPECT_NE(why.find("format version 2"), std::string::npos) << why;
}

// A server list of form 2 carries sizes and offsets past 4 GiB; read as
// form 1 the same bytes are not the same entries.
TEST_F(ServerListTest, AFormTwoListCarriesSizesAndOffsetsPastFourGiB) {
  SAssetFileInfo huge = Entry("Data\\huge.pak");
  huge.FileSize = huge.PackedSize = (4ull << 30) + (1u << 29);
  std::memset(huge.LzmaProps, 0, kLzmaPropsSize);  // stored: the server list carries none
  SAssetFileInfo after = Entry("Data\\after.dat", COMPRESSION_LZMA, 'b');
  after.Offset = huge.Offset + huge.PackedSize;
  SServerList server;
  server.Counts = {2, 0, 0};
  server.Files = {huge, after};
  const std::vector<uint8_t> bytes = SerializeServerList(server, 2);
  SServerList asFormOne;
  std::string why;
  EXPECT_FALSE(ParseServerList(bytes.data(), bytes.size(), asFormOne, why, 1) &&
               asFormOne.Files.size() == 2 && asFormOne.Files[0].FileSize == huge.FileSize);

  SArchiveHeader header{};
  SetListPlace(header, 2, 6ull << 30, static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(list_.Assign(header, {}));
  ASSERT_TRUE(list_.UpdateFilesInPackageInfo(bytes.data(), bytes.size())) << ::testing::PrintToString(errors_);
  ASSERT_EQ(list_.Size(), 2u);
  ExpectSameEntry(list_.Entry(0), huge);
  ExpectSameEntry(list_.Entry(1), after);
}

// A local list of form 2 reads back whole; a reader of form 1 (the same
// bytes with the form's mark gone) takes it for a damaged file and fetches
// the header again, instead of reading 64-bit entries as 32-bit ones.
TEST_F(LocalListTest, AFormTwoLocalListReadsBackAndAFormOneReaderFindsItDamaged) {
  CFileList& list = manager_.List();
  SAssetFileInfo huge = Entry("Data\\huge.pak");
  huge.FileSize = huge.PackedSize = (4ull << 30) + 3;
  std::memset(huge.LocalMD5, 'a', kDigestTextSize);
  SAssetFileInfo after = Entry("after.dat");
  after.Offset = (4ull << 30) + 51;
  SArchiveHeader header = SampleHeader();
  SetListPlace(header, 2, (5ull << 30), 99);
  ASSERT_TRUE(list.Assign(header, {huge, after}));
  ASSERT_TRUE(manager_.SaveAidlt());

  ASSERT_TRUE(list.Assign(SArchiveHeader{}, {}));
  ASSERT_TRUE(manager_.ReadAidlt());
  EXPECT_EQ(list.Header(), header);
  ASSERT_EQ(list.Size(), 2u);
  ExpectSameEntry(list.Entry(0), huge);
  ExpectSameEntry(list.Entry(1), after);
  EXPECT_TRUE(Errors().empty());

  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Platform::ReadWholeFile(RootPath("AssetArchive.aidlt").string(), bytes));
  std::memset(bytes.data() + 1, 0, sizeof kArchiveMagic2);  // a header of form 1
  CArchiveIn in(bytes.data(), bytes.size());
  const CReporter quiet;
  CFileList formOne(quiet);
  EXPECT_FALSE(formOne.ReadLocalList(in));
  EXPECT_EQ(formOne.Header(), SArchiveHeader{});
  EXPECT_EQ(formOne.Size(), 0u);
}

// vantor-pack run with `args`, whatever its exit status.
TestSupport::RunResult RunPackCommand(const std::vector<std::string>& args) {
  TestSupport::ChildOptions options;
  options.args = {std::string(VANTOR_BIN_DIR) + "/vantor-pack"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return TestSupport::RunChild(options);
}

TEST(PackerCommands, ListAndVerifyReportWhatTheArchiveHolds) {
  TestSupport::TempDir dir("pack-cmd");
  dir.Write("src/Data/a.txt", AssetTest::TextOf(50000));
  dir.Write("src/b.bin", AssetTest::NoiseOf(3000));
  const std::string src = dir.String() + "/src", archive = dir.String() + "/a.arc";
  ASSERT_EQ(RunPackCommand({"build", src, archive, "--version", "1.2.3.4", "--lzma", "--quiet"}).exitCode, 0);
  const auto listed = RunPackCommand({"list", archive});
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.out.find("version 1.2.3.4"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(" lzma "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("stored"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Data\\a.txt"), std::string::npos) << listed.out;
  EXPECT_EQ(RunPackCommand({"verify", archive, src, "--data"}).exitCode, 0);

  dir.Write("src/b.bin", "changed");
  std::filesystem::remove(dir / "src/Data/a.txt");
  const auto verified = RunPackCommand({"verify", archive, src});
  EXPECT_EQ(verified.exitCode, 1);
  EXPECT_NE(verified.out.find("missing  Data\\a.txt"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("differs  b.bin"), std::string::npos) << verified.out;

  // A damaged byte inside the stored data is found by --data.
  std::string bytes = TestSupport::ReadFile(archive);
  bytes[100] = static_cast<char>(bytes[100] ^ 0x55);
  TestSupport::WriteFile(archive, bytes);
  const auto damaged = RunPackCommand({"verify", archive, src, "--data"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.out.find("damaged"), std::string::npos) << damaged.out;
  EXPECT_EQ(RunPackCommand({"frobnicate"}).exitCode, 2);
}

// Entry names come from whoever made the archive: list and verify print a CR,
// LF or ESC in them escaped, so a name cannot forge lines or drive the terminal.
TEST(PackerCommands, EntryNamesArePrintedEscaped) {
  TestSupport::TempDir dir("pack-names");
  dir.Write("src/evilXXXXXX.txt", "x");
  const std::string src = dir.String() + "/src", archive = dir.String() + "/a.arc";
  ASSERT_EQ(RunPackCommand({"build", src, archive, "--list-codec", "none", "--quiet"}).exitCode, 0);
  // The list is stored as it is: the name's bytes are there to be replaced.
  std::string bytes = TestSupport::ReadFile(archive);
  const size_t at = bytes.find("evilXXXXXX.txt");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at + 4, 6, "\r\n\x1b[2J");
  TestSupport::WriteFile(archive, bytes);

  const auto listed = RunPackCommand({"list", archive});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find(" evil\\x0D\\x0A\\x1B[2J.txt\n"), std::string::npos) << listed.out;
  const auto verified = RunPackCommand({"verify", archive, src});
  EXPECT_EQ(verified.exitCode, 1);
  EXPECT_NE(verified.out.find("refused  evil\\x0D\\x0A\\x1B[2J.txt (not a path"), std::string::npos) << verified.out;
  for (const auto* r : {&listed, &verified}) {
    EXPECT_EQ(r->out.find('\x1b'), std::string::npos) << r->out;
    EXPECT_EQ(r->out.find('\r'), std::string::npos) << r->out;
  }
}

}  // namespace
