// A client past 4 GiB, end to end with vantor-pack, nginx and vantor-sync:
// a tree of 6 GiB with one file of 4.5 GiB is packed into the archive form
// with 64-bit offsets, installed, updated (only the changed entry travels)
// and repaired. The large files are sparse: a few marked places in holes,
// so the tree costs almost no disk to make; the packer stores them (level
// 0) and leaves the archive sparse too. What it costs is the bytes the
// tools digest and the client writes.
//
// Heavy (several passes over 6 GiB, about two minutes on two busy cores):
// VANTOR_SKIP_BIG_CLIENT=1 skips it. Under a sanitizer, where the tools run
// several times slower and the suite's time-out would not hold it, it runs
// only with VANTOR_BIG_CLIENT=1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Tools/Pack/ArchiveFile.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTOR_TEST_SANITIZED 1
#endif
#endif

namespace SyncTest {
namespace {

using TestSupport::TempDir;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kHugeSize = 4 * kGiB + kGiB / 2;
constexpr uint64_t kRestSize = kGiB + kGiB / 2 - (4u << 20);  // with the small tree: about 6 GiB
constexpr uint64_t kPastFour = 4 * kGiB + 12345;              // a marked place past 4 GiB

// Peak memory a tool may take on this tree: its pieces and coders, far
// below any one file of it (today's install of a small tree takes some
// tens of MiB).
constexpr long kMaxPeakRssKiB = 512 * 1024;

struct SMark {
  uint64_t At;
  std::string Bytes;
};

// A sparse file of `size` bytes: zeros but for the marks.
void WriteSparse(const fs::path& path, uint64_t size, const std::vector<SMark>& marks) {
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  fs::resize_file(path, size);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  for (const SMark& m : marks) {
    f.seekp(static_cast<std::streamoff>(m.At));
    f.write(m.Bytes.data(), static_cast<std::streamsize>(m.Bytes.size()));
  }
  ASSERT_TRUE(f.good()) << path;
}

std::string ReadAt(const fs::path& path, uint64_t at, size_t size) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  std::string bytes(size, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(size));
  return f.gcount() == static_cast<std::streamsize>(size) ? bytes : std::string();
}

// Runs a tool of this build; its time and peak memory go to the test's log.
TestSupport::RunResult RunTool(const std::string& name, const std::vector<std::string>& args, const char* what) {
  TestSupport::ChildOptions options;
  options.args = {std::string(VANTOR_BIN_DIR) + "/" + name};
  options.args.insert(options.args.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  TestSupport::RunResult r = TestSupport::RunChild(options, std::chrono::minutes(10));
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::printf("big client: %s %s: exit %d, %lld s, peak RSS %ld KiB\n", name.c_str(), what, r.exitCode,
              static_cast<long long>(took.count()), r.peakRssKiB);
  return r;
}

// The entry of `name` in the archive's list.
SAssetFileInfo ArchiveEntry(const fs::path& archive, const std::string& name) {
  VantorPack::CArchiveFile reader;
  std::string error;
  EXPECT_TRUE(reader.Open(archive.string(), error)) << error;
  for (const SAssetFileInfo& e : reader.List().Files) {
    if (e.Name == name) return e;
  }
  ADD_FAILURE() << name << " is not in " << archive;
  return {};
}

// The ranges one run asked for: the access log's lines from `from` on.
std::vector<std::string> RangesSince(const TestSupport::NginxServer& nginx, size_t from) {
  std::vector<std::string> ranges;
  const std::vector<TestSupport::AccessLogEntry> log = nginx.AccessLog();
  for (size_t i = from; i < log.size(); ++i) ranges.push_back(log[i].range);
  return ranges;
}

std::string RangeOf(uint64_t offset, uint64_t size) {
  return "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + size - 1);
}

class BigClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EnvIs("VANTOR_SKIP_BIG_CLIENT", "1")) GTEST_SKIP() << "VANTOR_SKIP_BIG_CLIENT=1";
#ifdef VANTOR_TEST_SANITIZED
    if (!EnvIs("VANTOR_BIG_CLIENT", "1")) GTEST_SKIP() << "a sanitizer build: VANTOR_BIG_CLIENT=1 runs it";
#endif
  }

  static bool EnvIs(const char* name, const std::string& value) {
    const char* set = std::getenv(name);
    return set != nullptr && set == value;
  }

  // Packs the source; vantor-pack's peak memory stays bounded.
  void Pack(const std::string& version) {
    const TestSupport::RunResult r = RunTool(
        "vantor-pack", {"build", source_.String(), (served_ / "client.vpk").string(), "--version", version,
                        "--level", "0", "--quiet"},
        "build");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_LT(r.peakRssKiB, kMaxPeakRssKiB);
  }

  TestSupport::RunResult Sync(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {nginx_->Url("/client.vpk"), client_.String()};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool("vantor-sync", args, extra.empty() ? "install or update" : extra[0].c_str());
  }

  TempDir source_{"big-source"};
  TempDir served_{"big-served"};
  TempDir client_{"big-client"};
  std::unique_ptr<TestSupport::NginxServer> nginx_;
};

TEST_F(BigClientTest, InstallsUpdatesAndRepairsAClientPastFourGiB) {
  const std::vector<SMark> hugeMarks = {{0, "head of the huge file"},
                                        {kPastFour, "past four GiB"},
                                        {kHugeSize - 4, "tail"}};
  WriteTree(source_.Path(), SmallTree());
  ASSERT_NO_FATAL_FAILURE(WriteSparse(source_ / "Data/huge.pak", kHugeSize, hugeMarks));
  ASSERT_NO_FATAL_FAILURE(WriteSparse(source_ / "Data/rest.pak", kRestSize, {{kGiB, "rest"}}));
  ASSERT_NO_FATAL_FAILURE(Pack("4.0.0.0"));
  const TestSupport::RunResult listed = RunTool("vantor-pack", {"list", (served_ / "client.vpk").string()}, "list");
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("format 2"), std::string::npos) << listed.out;
  // Names in byte order: the files after Data\huge.pak lie past 4 GiB.
  EXPECT_GT(ArchiveEntry(served_ / "client.vpk", "Texture\\ui.tex").Offset, 4 * kGiB);
  nginx_ = std::make_unique<TestSupport::NginxServer>(served_.Path());

  TestSupport::RunResult r = Sync();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_LT(r.peakRssKiB, kMaxPeakRssKiB);
  EXPECT_EQ(fs::file_size(client_ / "Data/huge.pak"), kHugeSize);
  for (const SMark& m : hugeMarks) EXPECT_EQ(ReadAt(client_ / "Data/huge.pak", m.At, m.Bytes.size()), m.Bytes);
  EXPECT_EQ(ReadAt(client_ / "Data/rest.pak", kGiB, 4), "rest");
  for (const STreeFile& f : SmallTree()) EXPECT_EQ(client_.Read(f.Name), f.Content) << f.Name;
  EXPECT_FALSE(client_.Exists("Cached"));

  // One small file past 4 GiB changes: the update fetches the header, the
  // list and that entry's bytes, nothing else.
  source_.Write("Texture/ui.tex", "the interface, redrawn");
  ASSERT_NO_FATAL_FAILURE(Pack("4.0.0.1"));
  const SAssetFileInfo changed = ArchiveEntry(served_ / "client.vpk", "Texture\\ui.tex");
  VantorPack::CArchiveFile published;
  std::string error;
  ASSERT_TRUE(published.Open((served_ / "client.vpk").string(), error)) << error;
  size_t before = nginx_->AccessLog().size();
  r = Sync();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(RangesSince(*nginx_, before),
            (std::vector<std::string>{RangeOf(0, kArchiveHeaderSize),
                                      RangeOf(ListStart(published.Header()), ListStoredSize(published.Header())),
                                      RangeOf(changed.Offset, changed.PackedSize)}));
  EXPECT_EQ(client_.Read("Texture/ui.tex"), "the interface, redrawn");

  // A byte past 4 GiB of the huge file is damaged: the check names it, the
  // repair fetches that entry again and nothing else.
  {
    std::fstream f(client_ / "Data/huge.pak", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(kPastFour));
    f.put('#');  // was 'p'
  }
  r = Sync({"--check"});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("damaged     Data\\huge.pak"), std::string::npos) << r.out;
  const SAssetFileInfo huge = ArchiveEntry(served_ / "client.vpk", "Data\\huge.pak");
  before = nginx_->AccessLog().size();
  r = Sync({"--repair"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_LT(r.peakRssKiB, kMaxPeakRssKiB);
  const std::vector<std::string> repairRanges = RangesSince(*nginx_, before);
  ASSERT_FALSE(repairRanges.empty());
  EXPECT_EQ(repairRanges.back(), RangeOf(huge.Offset, huge.PackedSize));
  EXPECT_EQ(ReadAt(client_ / "Data/huge.pak", kPastFour, 13), "past four GiB");
  EXPECT_EQ(fs::file_size(client_ / "Data/huge.pak"), kHugeSize);
}

}  // namespace
}  // namespace SyncTest
