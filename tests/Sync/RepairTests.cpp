// Client repair end to end against nginx: which files are checked, which are
// fetched again, the refusal of a second repair, and shutdown mid-scan.
#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<STreeFile> tree = SmallTree();
    tree.push_back({"Packs/extra.7Z", AssetTest::NoiseOf(4000, 9)});
    WriteTree(source_.Path(), tree);
    ASSERT_NO_FATAL_FAILURE(PackTree(source_.Path(), served_ / "client.vpk", "1.0.0.0"));
    nginx_ = std::make_unique<TestSupport::NginxServer>(served_.Path());
    host_ = std::make_unique<CHostedManager>(client_.Path());
    ASSERT_TRUE(host_->Manager.Init(nginx_->Url("/client.vpk"), true));
    ASSERT_TRUE(host_->PumpUntilFinished());
    ASSERT_TRUE(TreeMatches(source_.Path(), client_.Path()));
    logged_ = nginx_->AccessLog().size();
  }

  // Range headers nginx saw since the installation.
  std::vector<SRange> RangesSinceInstall() {
    std::vector<std::string> headers;
    const auto log = nginx_->AccessLog();
    for (size_t i = logged_; i < log.size(); ++i) headers.push_back(log[i].range);
    return ParseRanges(headers);
  }

  SRange RangeOf(const std::string& name) {
    const SAssetFileInfo& e = EntryNamed(host_->Manager, name);
    return {e.Offset, uint64_t{e.Offset} + e.PackedSize - 1};
  }

  TempDir source_{"sync-source"};
  TempDir served_{"sync-served"};
  TempDir client_{"sync-client"};
  std::unique_ptr<TestSupport::NginxServer> nginx_;
  std::unique_ptr<CHostedManager> host_;
  size_t logged_ = 0;
};

TEST_F(RepairTest, FetchesDamagedAndMissingFilesOnly) {
  CAssetArchiveManager& m = host_->Manager;
  client_.Write("Texture/ui.tex", "damaged");
  std::filesystem::remove(client_ / "Media/Sound/a.wav");
  client_.Write("Packs/extra.7Z", "package archives are not checked");
  // An entry the list does not count as installed is the update pass's.
  client_.Write("Data/Config/game.ini", "still to be fetched");
  std::memset(EntryNamed(m, "Data\\Config\\game.ini").LocalMD5, 0, kDigestFieldSize);

  ASSERT_TRUE(m.RepairClient());
  // Refused until the end marker has completed, even once the scan is done.
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return m.RepairScan().HasScanEnded(); }));
  EXPECT_FALSE(m.RepairClient());
  EXPECT_EQ(host_->Errors(), std::vector<std::string>{"请等待当前的修复任务结束！！"});
  ASSERT_TRUE(host_->PumpUntilFinished(2));
  EXPECT_EQ(host_->Finishes(), (std::vector<bool>{true, true}));
  EXPECT_FALSE(m.RepairScan().IsRunning());
  EXPECT_FALSE(m.RepairScan().HasThread());

  const std::vector<SRange> ranges = RangesSinceInstall();
  ASSERT_EQ(ranges.size(), 2u);
  const SRange ui = RangeOf("Texture\\ui.tex"), wav = RangeOf("Media\\Sound\\a.wav");
  for (const SRange& r : ranges) {
    EXPECT_TRUE((r.First == ui.First && r.Last == ui.Last) || (r.First == wav.First && r.Last == wav.Last))
        << r.First << "-" << r.Last;
  }
  EXPECT_EQ(client_.Read("Texture/ui.tex"), source_.Read("Texture/ui.tex"));
  EXPECT_EQ(client_.Read("Media/Sound/a.wav"), source_.Read("Media/Sound/a.wav"));
  EXPECT_EQ(client_.Read("Packs/extra.7Z"), "package archives are not checked");
  EXPECT_EQ(client_.Read("Data/Config/game.ini"), "still to be fetched");
  EXPECT_FALSE(client_.Exists("Cached"));

  // Progress counts entries: the total is the list's size, and the scan
  // ends at the last entry it queued for a check.
  uint32_t lastChecked = 0;
  for (size_t i = 0; i < m.List().Size(); ++i) {
    const SAssetFileInfo& e = m.List().Entry(i);
    if (!NeedsFetching(e) && !e.Name.ends_with(".7Z")) lastChecked = static_cast<uint32_t>(i + 1);
  }
  uint32_t maxDone = 0;
  for (const SProgress& p : host_->Progress()) {
    if (p.Total == m.List().Size()) maxDone = std::max(maxDone, p.Done);
  }
  EXPECT_EQ(maxDone, lastChecked);
}

TEST_F(RepairTest, ShutdownDuringTheScanStopsItBeforeTheMarker) {
  CAssetArchiveManager& m = host_->Manager;
  const size_t progressBefore = host_->Progress().size();
  std::atomic<bool> scanStarted{false};
  // The scan's first report (total = entries, nothing done) holds the scan
  // until shutdown has asked it to stop.
  host_->OnProgressHook = [&](const SProgress& p) {
    if (p.Total != m.List().Size() || p.Done != 0 || p.Current != -1 || scanStarted) return;
    scanStarted = true;
    TestSupport::WaitUntil([&] { return m.RepairScan().IsStopRequested(); });
  };
  ASSERT_TRUE(m.RepairClient());
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return scanStarted.load(); }));
  m.Shutdown();
  EXPECT_FALSE(m.RepairScan().IsRunning());
  for (int i = 0; i < 3; ++i) m.Update(0.1f);
  EXPECT_EQ(host_->Finishes().size(), 1u);  // only the installation's
  const std::vector<SProgress> progress = host_->Progress();
  for (size_t i = progressBefore; i < progress.size(); ++i) EXPECT_EQ(progress[i].Done, 0u);
  EXPECT_TRUE(RangesSinceInstall().empty());
}

}  // namespace
}  // namespace SyncTest
