// Archives built to attack the client, written by make_corpus.py at test
// time. Each resource archive is served by nginx to vantor-sync, which must
// refuse the attack with a clear error and exit 1, write nothing outside the
// client folder (a sentinel folder lies beside it, and names aim at it),
// install nothing the attack carries, and stay within a memory bound far
// below what the attack announces (its peak resident set from wait4). Each
// runtime-components archive goes through the real 7-Zip library and must
// fail without writing outside its folder or creating a link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Launcher/Runtime/DXArchiveExtract.h"
#include "tests/DX/DXTestSupport.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The attacks announce 4 GiB and decode to 512 MiB; a pass of vantor-sync
// (receive slabs, store backlog, decode buffers, and the sanitizers' own
// memory in those builds) stays well below this.
constexpr long kPeakRssLimitKiB = 256 * 1024;
// Nothing the corpus holds may grow the client folder past this.
constexpr uintmax_t kClientBytesLimit = 16u << 20;

// The corpus, the sentinel folder beside every client folder, and nginx
// serving the corpus: made once for the suite.
class HostileCorpus {
 public:
  HostileCorpus() {
    fs::create_directories(Sentinel());
    TestSupport::WriteFile(Sentinel() / "keep.txt", "keep");
    fs::create_directories(WorkDir());
    const TestSupport::RunResult made = TestSupport::RunChild(
        {.args = {"python3", VANTOR_HOSTILE_CORPUS_SCRIPT, Corpus().string(), Sentinel().string()}}, 600s);
    if (made.exitCode != 0) throw std::runtime_error("make_corpus.py failed: " + made.err);
    nginx_ = std::make_unique<TestSupport::NginxServer>(Corpus());
  }

  fs::path Corpus() const { return dir_ / "corpus"; }
  fs::path Root() const { return dir_ / "root"; }
  fs::path Sentinel() const { return Root() / "sentinel"; }
  fs::path Client() const { return Root() / "client"; }
  // The working folder of the programs run (relative names land here).
  fs::path WorkDir() const { return Root() / "cwd"; }
  std::string Url(const std::string& name) const { return nginx_->Url("/" + name); }

  // vantor-sync of the resource archive `name` into an empty client folder.
  TestSupport::RunResult SyncFreshClient(const std::string& name) const {
    fs::remove_all(Client());
    return TestSupport::RunChild({.args = {std::string(VANTOR_BIN_DIR) + "/vantor-sync", Url(name + ".vpk"),
                                           Client().string(), "--give-up", "20"},
                                  .workDir = WorkDir()},
                                 600s);
  }

  // Only the client folder changed: the sentinel holds its one file, the
  // working folder is empty, and the root holds nothing else.
  ::testing::AssertionResult NothingOutsideTheClient() const {
    std::set<std::string> top;
    for (const auto& item : fs::directory_iterator(Root())) top.insert(item.path().filename().string());
    if (top != std::set<std::string>{"client", "cwd", "sentinel"}) {
      std::string names;
      for (const std::string& n : top) names += " " + n;
      return ::testing::AssertionFailure() << "the root holds" << names;
    }
    for (const auto& item : fs::recursive_directory_iterator(Sentinel())) {
      if (item.path() != Sentinel() / "keep.txt")
        return ::testing::AssertionFailure() << item.path() << " was written beside the client";
    }
    if (TestSupport::ReadFile(Sentinel() / "keep.txt") != "keep")
      return ::testing::AssertionFailure() << "the sentinel's file changed";
    if (!fs::is_empty(WorkDir())) return ::testing::AssertionFailure() << "the working folder was written";
    return ::testing::AssertionSuccess();
  }

 private:
  TestSupport::TempDir dir_{"hostile"};
  std::unique_ptr<TestSupport::NginxServer> nginx_;
};

HostileCorpus& Corpus() {
  static HostileCorpus corpus;
  return corpus;
}

struct SResourceCase {
  const char* Name;
  const char* Error;  // a part of the error vantor-sync prints
};

const char* const kNotUnderTheClient = "which is not a file under the client folder; the entry is refused";
const char* const kUndecodable = "解压文件(Data\\bomb.bin";
const char* const kListUndecodable = "解压文件列表";

const SResourceCase kResourceCases[] = {
    {"traversal", kNotUnderTheClient},
    {"absolute", kNotUnderTheClient},
    {"drive-letter", kNotUnderTheClient},
    {"nul-in-name", kNotUnderTheClient},
    {"control-characters", kNotUnderTheClient},
    {"duplicate-names", "names Data\\dup.txt a second time; the entry is refused"},
    {"four-gib-stored", "File Data\\huge.bin is stored with 4 bytes but announces 4294967295"},
    {"four-gib-zlib", "解压文件(Data\\huge.bin"},
    {"four-gib-lzma", "解压文件(Data\\huge.bin"},
    {"zlib-bomb-small", kUndecodable},
    {"zlib-bomb-large", kUndecodable},
    {"lzma-bomb-small", kUndecodable},
    {"lzma-bomb-large", kUndecodable},
    {"count-four-billion", "The file list from the server is damaged"},
    {"counts-overflow", "The file list from the server is damaged"},
    {"list-longer-than-listsize", kListUndecodable},
    {"list-shorter-than-listsize", kListUndecodable},
    {"list-one-byte-short", kListUndecodable},
    {"form2-stored-past-the-end", "stores Data\\huge.bin in 1099511627776 bytes at offset"},
    {"form2-zlib-claims-a-tib", "解压文件(Data\\huge.bin"},
    {"form2-sizes-wrap", "stores Data\\wrap.bin in 18446744073709551611 bytes at offset"},
    {"lzma-dictionary-4g", "codes Data\\dict.bin with an LZMA dictionary of 4294967295 bytes, over the limit of "
                           "67108864; the entry is refused"},
    {"digest-escape", "The file list from the server is damaged: the digest of Data\\x.dat (entry 1) is not 32 "
                      "hexadecimal digits"},
    {"case-only-twins", "names Data\\dup.txt a second time, as DATA\\DUP.TXT (the same file where case is not told "
                        "apart); the entry is refused"},
};

uintmax_t FolderBytes(const fs::path& folder) {
  uintmax_t bytes = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) bytes += item.file_size();
  return bytes;
}

class HostileResourceArchive : public ::testing::TestWithParam<SResourceCase> {};

TEST_P(HostileResourceArchive, IsRefusedAndNothingEscapes) {
  const SResourceCase& c = GetParam();
  HostileCorpus& corpus = Corpus();
  const TestSupport::RunResult run = corpus.SyncFreshClient(c.Name);
  std::printf("hostile %s: exit %d, peak RSS %ld KiB\n", c.Name, run.exitCode, run.peakRssKiB);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::string output = run.out + run.err;
  EXPECT_NE(output.find(c.Error), std::string::npos) << output;
  EXPECT_LT(run.peakRssKiB, kPeakRssLimitKiB);
  EXPECT_TRUE(corpus.NothingOutsideTheClient());
  // No control character reaches the terminal raw (a name's escape
  // sequences would act on it).
  for (const char raw : {'\x07', '\x1b', '\x7f'}) EXPECT_EQ(output.find(raw), std::string::npos) << c.Name;
  if (!fs::exists(corpus.Client())) return;
  EXPECT_LT(FolderBytes(corpus.Client()), kClientBytesLimit);
  // Only the harmless file and the first of the duplicate names are installed.
  const std::set<std::string> allowed = {"Data/good.txt", "Data/dup.txt", "AssetArchive.aidlt"};
  for (const auto& item : fs::recursive_directory_iterator(corpus.Client())) {
    if (!item.is_regular_file()) continue;
    const std::string relative = fs::relative(item.path(), corpus.Client()).string();
    EXPECT_TRUE(allowed.count(relative)) << relative << " was installed";
  }
  if (fs::exists(corpus.Client() / "Data/dup.txt")) {
    EXPECT_EQ(TestSupport::ReadFile(corpus.Client() / "Data/dup.txt"), "the first file of this name\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileResourceArchive, ::testing::ValuesIn(kResourceCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Entries aimed at the updater's own files, and entries whose paths meet
// each other's in the cache or the client tree. Each run must end with the
// named error (or none) and exactly the files listed installed, each with
// its own bytes; the updater's own files stay its own.
struct SStoreCase {
  const char* Name;
  int Exit;
  const char* Error;  // null: none is printed
  std::vector<std::pair<std::string, std::string>> Installed;  // besides Data/good.txt
  std::vector<std::string> MayBeInstalled = {};                 // one of two paths that meet
};

const SStoreCase kStoreCases[] = {
    {"own-cache-folder", 1, "which is the updater's own Cached\\, not a client file; the entry is refused", {}},
    {"own-local-list", 1, "which is the updater's own AssetArchive.aidlt, not a client file", {}},
    {"own-journal", 1, "which is the updater's own DownloadFileList.bin, not a client file", {}},
    {"temp-suffix-pair", 0, nullptr,
     {{"Data/x", "the file named x\n"}, {"Data/x.temp", "the file named x.temp\n"}}},
    {"file-and-folder", 1, "; move it away and try again", {}, {"Data/d.dat", "Data/d.dat/inner.txt"}},
};

class HostileStoreArchive : public ::testing::TestWithParam<SStoreCase> {};

TEST_P(HostileStoreArchive, KeepsTheUpdatersFilesAndEveryEntrysBytes) {
  const SStoreCase& c = GetParam();
  HostileCorpus& corpus = Corpus();
  const TestSupport::RunResult run = corpus.SyncFreshClient(c.Name);
  EXPECT_EQ(run.exitCode, c.Exit) << run.out << run.err;
  if (c.Error != nullptr) {
    EXPECT_NE(run.err.find(c.Error), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err.find("error:"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(corpus.NothingOutsideTheClient());
  std::map<std::string, std::string> expected(c.Installed.begin(), c.Installed.end());
  for (int i = 0; i < 64; ++i) expected["Data/good.txt"] += "a harmless file\n";
  size_t mayBe = 0;
  for (const auto& item : fs::recursive_directory_iterator(corpus.Client())) {
    if (!item.is_regular_file()) continue;
    const std::string relative = fs::relative(item.path(), corpus.Client()).string();
    if (relative == "AssetArchive.aidlt") continue;
    if (std::find(c.MayBeInstalled.begin(), c.MayBeInstalled.end(), relative) != c.MayBeInstalled.end()) {
      ++mayBe;
      continue;
    }
    ASSERT_TRUE(expected.count(relative)) << relative << " was installed";
    EXPECT_EQ(TestSupport::ReadFile(item.path()), expected[relative]) << relative;
    expected.erase(relative);
  }
  EXPECT_TRUE(expected.empty()) << expected.begin()->first << " is missing";
  EXPECT_LE(mayBe, 1u);  // never both: one is a folder of the other
  // The local list is the updater's, whatever an entry of that name carried.
  EXPECT_NE(TestSupport::ReadFile(corpus.Client() / "AssetArchive.aidlt"), "owned");
  EXPECT_FALSE(fs::exists(corpus.Client() / "Cached"));
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileStoreArchive, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

struct SRuntimeCase {
  const char* Name;
  const char* LogText;
};

// Extracts the corpus archive `name` (which must fail) with the unpacked
// total capped at `cap`; returns the log it wrote.
std::string ExtractRefused(const std::string& name, uint64_t cap) {
  HostileCorpus& corpus = Corpus();
  fs::remove_all(corpus.Client());
  const std::string archive = TestSupport::ReadFile(corpus.Corpus() / (name + ".7z"));
  EXPECT_FALSE(archive.empty());
  const fs::path out = corpus.Client() / "DXComponents";
  SDXInstallState state;
  DXTest::LogCapture log;
  state.BeginStage(DX_STATUS_EXTRACTING);
  EXPECT_FALSE(ExtractDXArchive(reinterpret_cast<const uint8_t*>(archive.data()),
                                static_cast<uint32_t>(archive.size()), out.wstring() + L"/", state, cap));
  EXPECT_EQ(state.Status, DX_STATUS_EXTRACT_FAILED);
  return log.Text();
}

class HostileRuntimeArchive : public ::testing::TestWithParam<SRuntimeCase> {};

TEST_P(HostileRuntimeArchive, IsRefusedAndNothingEscapes) {
  const SRuntimeCase& c = GetParam();
  HostileCorpus& corpus = Corpus();
  const std::string text = ExtractRefused(c.Name, MaxDXUnpackedBytes(kDefaultMaxDXArchiveMB));
  EXPECT_NE(text.find(c.LogText), std::string::npos) << text;
  EXPECT_TRUE(corpus.NothingOutsideTheClient());
  for (const auto& item : fs::recursive_directory_iterator(corpus.Client())) {
    EXPECT_FALSE(item.is_symlink()) << item.path() << " is a link";
    EXPECT_NE(item.path().filename(), "owned.txt") << item.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileRuntimeArchive,
                         ::testing::Values(SRuntimeCase{"7z-traversal", "压缩包内文件名不安全(../../owned.txt)"},
                                           SRuntimeCase{"7z-absolute", "压缩包内文件名不安全(/"},
                                           SRuntimeCase{"7z-link", "is a link"}),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Runtime-components archives against the extraction's limits: the unpacked
// total stops at the cap (set low here: MaxDXArchiveMB 1), and a name's
// control bytes reach the log escaped.
class HostileRuntimeLimits : public ::testing::TestWithParam<SRuntimeCase> {};

TEST_P(HostileRuntimeLimits, StopsWithinTheCapAndLogsNamesEscaped) {
  const SRuntimeCase& c = GetParam();
  const uint64_t cap = MaxDXUnpackedBytes(1);
  const std::string text = ExtractRefused(c.Name, cap);
  EXPECT_NE(text.find(c.LogText), std::string::npos) << text;
  for (const char raw : {'\x07', '\x1b'}) EXPECT_EQ(text.find(raw), std::string::npos) << c.Name;
  HostileCorpus& corpus = Corpus();
  EXPECT_TRUE(corpus.NothingOutsideTheClient());
  if (fs::exists(corpus.Client())) {
    EXPECT_LE(FolderBytes(corpus.Client()), cap);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, HostileRuntimeLimits,
    ::testing::Values(SRuntimeCase{"7z-bomb", "解压dx组件----解压后的总大小超过上限4194304字节"},
                      SRuntimeCase{"7z-control-characters",
                                   "压缩包内文件名不安全(../../\\x1B]0;owned\\x07.txt)"}),
    [](const auto& info) {
      std::string name = info.param.Name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
