// vantor-sync killed with SIGKILL at points of a pass and started again: the
// client tree must end byte for byte as packed, with no cache folder and no
// ".temp" file, and AssetArchive.aidlt must be readable after every kill.
// The archive is served by the fault server, whose scripted stalls hold a
// pass at a known point.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "CoreBase/AssetArchive/ArchiveStream.h"
#include "Platform/System/File.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::ChildOptions;
using TestSupport::ChildProcess;
using TestSupport::Fault;
using TestSupport::TempDir;

std::string SyncBinary() { return std::string(VANTOR_BIN_DIR) + "/vantor-sync"; }

size_t JournalRecords(const fs::path& journal) {
  Platform::File file;
  if (!file.Open(journal.string(), Platform::FileAccess::Read, Platform::FileDisposition::OpenExisting,
                 true)) {
    return 0;
  }
  CArchiveIn in(file);
  std::string name;
  char digest[kDigestFieldSize];
  size_t n = 0;
  while (ReadJournalRecord(in, name, digest)) ++n;
  return n;
}

class InterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<STreeFile> tree = SmallTree();
    // Large enough that storing it (decoding and writing) takes a while.
    tree.push_back({"Data/big.pak", AssetTest::TextOf(48u << 20, 11)});
    WriteTree(source_.Path(), tree);
    ASSERT_NO_FATAL_FAILURE(PackTree(source_.Path(), served_ / "client.vpk", "2.0.0.0"));
    server_.Serve("/client.vpk", TestSupport::ReadFile(served_ / "client.vpk"));
    // An empty file is stored (and journaled) without a request.
    for (const STreeFile& f : tree) fetchedFiles_ += f.Content.empty() ? 0 : 1;
    treeFiles_ = tree.size();
  }

  // The scripts below count one request per file; a test that lets
  // neighbouring files travel together sets maxRange_.
  std::unique_ptr<ChildProcess> StartSync() {
    ChildOptions options;
    options.args = {SyncBinary(), server_.Url("/client.vpk"), client_.String(), "--max-range", maxRange_};
    return std::make_unique<ChildProcess>(options);
  }

  // Kills the run, then checks that the local list it left reads cleanly.
  void Kill(ChildProcess& child) {
    ASSERT_TRUE(child.Signal(SIGKILL)) << "vantor-sync ended before it was killed: " << child.Stdout();
    child.Wait();
    server_.ReleaseStalls();
    EXPECT_TRUE(AidltReadsBack(client_.Path()));
  }

  void FinishAndCheck() {
    auto child = StartSync();
    ASSERT_TRUE(child->Wait());
    EXPECT_EQ(child->ExitCode(), 0) << child->Stdout() << child->Stderr();
    EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  }

  TempDir source_{"sync-source"};
  TempDir served_{"sync-served"};
  TempDir client_{"sync-client"};
  TestSupport::FaultServer server_;
  std::string maxRange_ = "0";
  size_t fetchedFiles_ = 0;  // files that take a range request
  size_t treeFiles_ = 0;
};

TEST_F(InterruptionTest, KilledWhileFetching) {
  // Header and list, then the first range of files breaks off mid-body and
  // hangs.
  maxRange_ = std::to_string(kDefaultMaxRangeBytes);
  server_.Script({Fault::Serve(), Fault::Serve(), Fault::StallAfter(100)});
  auto child = StartSync();
  ASSERT_TRUE(server_.WaitForRequests(3));
  Kill(*child);
  FinishAndCheck();
}

TEST_F(InterruptionTest, KilledBetweenStoreAndMerge) {
  // Every file but the last is fetched; the last request hangs.
  std::vector<Fault> script(2 + fetchedFiles_ - 1, Fault::Serve());
  script.push_back(Fault::Stall());
  server_.Script(script);
  auto child = StartSync();
  ASSERT_TRUE(server_.WaitForRequests(2 + fetchedFiles_));
  // The stored files wait in the cache, journaled, for a merge that the
  // kill prevents.
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    return JournalRecords(client_ / "Cached" / kJournalName) == treeFiles_ - 1;
  }));
  Kill(*child);
  FinishAndCheck();
}

TEST_F(InterruptionTest, KilledWhileStoring) {
  // Install, then alternate two versions of the big file, so each run stores
  // it again, until a run is caught while its cache file is being written
  // (it is the only file of the pass, and lies in the folder cache files are
  // written in only during its one large write).
  FinishAndCheck();
  const fs::path writing = client_ / "Cached/~Writing";
  const auto beingWritten = [&] {
    std::error_code error;
    return fs::exists(writing, error) && !fs::is_empty(writing, error);
  };
  bool caught = false;
  for (unsigned attempt = 0; attempt < 6 && !caught; ++attempt) {
    source_.Write("Data/big.pak", AssetTest::TextOf(48u << 20, 20 + attempt));
    PackTree(source_.Path(), served_ / "client.vpk", "2.0.0." + std::to_string(attempt + 1));
    server_.Serve("/client.vpk", TestSupport::ReadFile(served_ / "client.vpk"));
    auto child = StartSync();
    while (child->Running() && !(caught = beingWritten())) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (caught) {
      Kill(*child);
    } else {
      ASSERT_TRUE(child->Wait());
    }
  }
  EXPECT_TRUE(caught) << "no run was caught while storing";
  FinishAndCheck();
}

// A run killed while it deleted the cache folder after its merge: the list
// already claims every file, the journal is gone, stale files and folders
// remain. The next run, with nothing to fetch, must still clear them.
TEST_F(InterruptionTest, KilledWhileDeletingTheCacheFolder) {
  FinishAndCheck();
  client_.Write("Cached/Data/Maps/desert.map", "a cache copy whose record went first");
  client_.Write("Cached/Media/Sound/a.wav.temp", "cut off");
  client_.MakeDir("Cached/Texture");
  FinishAndCheck();
}

TEST_F(InterruptionTest, KilledAgainAndAgainStillEndsCurrent) {
  // Each run gets a few answers more and then hangs wherever it is.
  for (size_t answered : {1, 2, 4, 3}) {
    std::vector<Fault> script(answered, Fault::Serve());
    script.push_back(Fault::Stall());
    server_.Script(script);
    const size_t before = server_.RequestCount();
    auto child = StartSync();
    ASSERT_TRUE(server_.WaitForRequests(before + answered + 1));
    Kill(*child);
  }
  FinishAndCheck();
}

}  // namespace
}  // namespace SyncTest
