// A client folder on a disk that fills up during an update (a small tmpfs,
// see CSmallDisk; skipped, saying why, where mounting is refused).
#include <algorithm>
#include <cstring>

#include "CoreBase/Foundation/MD5Checksum.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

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
  for (const SAssetFileInfo& e : reader.Manager.List().Files()) {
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
  TempDir where("sync-small-disk"), v1("sync-v1"), v2("sync-v2"), served("sync-served");
  CSmallDisk disk("2m", where.Path() / "disk");
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.Refusal();
  WriteTree(v1.Path(), Version(20000, 10));
  WriteTree(v2.Path(), Version(400000, 20));  // 3.2 MB: more than the disk holds
  const fs::path client = where.Path() / "disk/client";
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
  const std::string root = client.string() + "/";  // the platform's separator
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
