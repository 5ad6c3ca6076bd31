// A client folder on a disk that fills up during an update. The disk is a
// small tmpfs mounted for the test (the suites run as root): a real full
// file system answers ENOSPC at whatever write, rename or sync reaches its
// end, which no injected fault would imitate faithfully. RLIMIT_FSIZE, the
// unprivileged way to make writes fail, gives EFBIG on one file's size, not
// a full disk. Where mounting is refused the test is skipped, saying why.
#include <algorithm>
#include <cstring>

#include "CoreBase/Source/MD5Checksum.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

// A tmpfs of a given size on a folder of its own, unmounted when it goes.
class CSmallDisk {
 public:
  explicit CSmallDisk(const std::string& size) {
    const TestSupport::RunResult r =
        RunCommand({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "vantor-test", dir_.String()});
    mounted_ = r.exitCode == 0;
    if (!mounted_) refusal_ = r.err.empty() ? "exit " + std::to_string(r.exitCode) : r.err;
  }
  ~CSmallDisk() {
    if (mounted_) RunCommand({"umount", dir_.String()});
  }
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Refusal() const { return refusal_; }
  fs::path Path() const { return dir_.Path(); }
  bool Resize(const std::string& size) {
    return RunCommand({"mount", "-o", "remount,size=" + size, dir_.String()}).exitCode == 0;
  }

 private:
  static TestSupport::RunResult RunCommand(std::vector<std::string> args) {
    TestSupport::ChildOptions options;
    options.args = std::move(args);
    return TestSupport::RunChild(options);
  }

  TempDir dir_{"sync-small-disk"};
  bool mounted_ = false;
  std::string refusal_;
};

std::vector<STreeFile> Version(size_t fileSize, unsigned seed) {
  std::vector<STreeFile> tree;
  for (unsigned i = 0; i < 8; ++i) {
    tree.push_back({"Data/Part" + std::to_string(i) + "/file.bin", AssetTest::NoiseOf(fileSize, seed + i)});
  }
  return tree;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every installed file holds one version's bytes whole, and every entry of
// the local list that claims an installed copy has exactly those bytes.
::testing::AssertionResult ListTrueToTheDisk(const fs::path& client, const std::vector<fs::path>& versions) {
  CHostedManager reader(client);
  if (!reader.Manager.ReadAidlt()) return ::testing::AssertionFailure() << "no local list";
  for (const SAssetFileInfo& e : reader.Manager.Files) {
    std::string relative = e.Name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const std::string bytes = TestSupport::ReadFile(client / relative);
    bool whole = false;
    for (const fs::path& v : versions) whole = whole || bytes == TestSupport::ReadFile(v / relative);
    if (!whole) return ::testing::AssertionFailure() << relative << " is no version's file";
    static const char kNone[kDigestFieldSize] = {};
    if (std::memcmp(e.LocalMD5, kNone, kDigestFieldSize) == 0) continue;
    char digest[kDigestFieldSize] = {};
    GetMD5Text(digest, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (std::memcmp(digest, e.LocalMD5, kDigestTextSize) != 0)
      return ::testing::AssertionFailure() << "the list claims " << relative << " with other bytes";
  }
  return ::testing::AssertionSuccess();
}

TEST(DiskFullTest, TheUpdateStopsAtTheFirstFullWriteAndSaysHowMuchItNeeds) {
  CSmallDisk disk("2m");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.Refusal();
  TempDir v1("sync-v1"), v2("sync-v2"), served("sync-served");
  WriteTree(v1.Path(), Version(20000, 10));
  WriteTree(v2.Path(), Version(400000, 20));  // 3.2 MB: more than the disk holds
  const fs::path client = disk.Path() / "client";
  PackTree(v1.Path(), served.Path() / "v1.vpk", "1.0.0.0");
  PackTree(v2.Path(), served.Path() / "v2.vpk", "2.0.0.0");
  TestSupport::FaultServer server;
  server.Serve("/client.vpk", TestSupport::ReadFile(served.Path() / "v1.vpk"));
  const std::vector<std::string> args = {server.Url("/client.vpk"), client.string(), "--max-range", "0"};
  TestSupport::RunResult run = RunSync(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  server.Serve("/client.vpk", TestSupport::ReadFile(served.Path() / "v2.vpk"));
  run = RunSync(args);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // One report, for the first write that found the disk full: the files
  // behind it are neither stored nor reported one by one.
  EXPECT_EQ(Count(run.err, "vantor-sync: error: "), 1u) << run.err;
  EXPECT_EQ(Count(run.err, std::string("vantor-sync: error: ") + kDiskFullText), 1u) << run.err;
  const std::string root = client.string() + "\\";
  EXPECT_NE(run.err.find(root + " 所在的磁盘只剩 "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("更新还要写入 "), std::string::npos) << run.err;
  EXPECT_TRUE(ListTrueToTheDisk(client, {v1.Path(), v2.Path()}));
  EXPECT_FALSE(fs::exists(client / "Cached"));

  // Room made, the next run finishes what is left.
  ASSERT_TRUE(disk.Resize("16m"));
  run = RunSync(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(TreeMatches(v2.Path(), client));
  EXPECT_TRUE(AidltReadsBack(client));
}

}  // namespace
}  // namespace SyncTest
