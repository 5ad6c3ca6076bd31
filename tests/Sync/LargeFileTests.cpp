// Files larger than a receive slab travel in pieces that a store worker
// writes while they arrive. A transfer that breaks off inside a piece goes
// on where it stopped; a file whose data turn out damaged half way is left
// out whole, and the rest of the pass still lands.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "Tools/Pack/ArchiveFile.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::Fault;
using TestSupport::TempDir;

class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = SmallTree();
    tree_.push_back({"Data/big.txt", AssetTest::TextOf(40u << 20, 31)});  // coded, several slabs packed
    tree_.push_back({"Data/big.bin", AssetTest::NoiseOf(5u << 20, 32)});  // stored
    WriteTree(source_.Path(), tree_);
    ASSERT_NO_FATAL_FAILURE(PackTree(source_.Path(), served_ / "client.vpk", "3.0.0.0"));
    archive_ = TestSupport::ReadFile(served_ / "client.vpk");
    VantorPack::CArchiveFile reader;
    std::string error;
    ASSERT_TRUE(reader.Open((served_ / "client.vpk").string(), error)) << error;
    for (const SAssetFileInfo& e : reader.List().Files) {
      if (e.Name == "Data\\big.txt") bigText_ = e;
    }
    ASSERT_GT(bigText_.PackedSize, 2 * kDefaultMaxRangeBytes);
  }

  TempDir source_{"sync-source"};
  TempDir served_{"sync-served"};
  TempDir client_{"sync-client"};
  TestSupport::FaultServer server_;
  std::vector<STreeFile> tree_;
  std::string archive_;
  SAssetFileInfo bigText_;
};

TEST_F(LargeFileTest, ABreakInsideAPieceIsResumed) {
  server_.Serve("/client.vpk", archive_);
  // Header and list; then every reply breaks off after a little over a
  // mebibyte, in the middle of a slab, until the script is used up.
  std::vector<Fault> script(2, Fault::Serve());
  script.insert(script.end(), 12, Fault::DropAfter((1u << 20) + 17));
  server_.Script(script);
  CHostedManager host(client_.Path());
  ASSERT_TRUE(host.Manager.Init(server_.Url("/client.vpk"), true));
  ASSERT_TRUE(host.PumpUntilFinished());
  EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
  // Retries are announced with empty texts only.
  for (const std::string& e : host.Errors()) EXPECT_EQ(e, "");
  EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  EXPECT_FALSE(client_.Exists("Cached"));
}

TEST_F(LargeFileTest, ALargeFileDamagedHalfWayIsLeftOutWhole) {
  std::string damaged = archive_;
  const size_t middle = bigText_.Offset + bigText_.PackedSize / 2;
  std::fill(damaged.begin() + static_cast<ptrdiff_t>(middle),
            damaged.begin() + static_cast<ptrdiff_t>(middle) + 4096, '\x5a');
  server_.Serve("/client.vpk", damaged);
  CHostedManager host(client_.Path());
  ASSERT_TRUE(host.Manager.Init(server_.Url("/client.vpk"), true));
  ASSERT_TRUE(host.PumpUntilFinished());
  const std::vector<std::string> errors = host.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("解压文件(Data\\big.txt, DestSize:", 0), 0u) << errors[0];
  EXPECT_FALSE(client_.Exists("Data/big.txt"));
  EXPECT_FALSE(client_.Exists("Cached"));
  EXPECT_TRUE(NeedsFetching(EntryNamed(host.Manager, "Data\\big.txt")));
  for (const STreeFile& f : tree_) {
    if (f.Name != "Data/big.txt") {
      EXPECT_EQ(client_.Read(f.Name), f.Content) << f.Name;
    }
  }
}

// Shutdown while a large file is half way: the writer takes the rest of its
// pieces (none come), removes the half-written cache file, and every worker
// ends.
TEST_F(LargeFileTest, ShutdownInsideALargeFileLeavesNoHalfFile) {
  server_.Serve("/client.vpk", archive_);
  server_.Script({Fault::Serve(), Fault::Serve()});
  server_.SetDefault(Fault::StallAfter(3u << 20));  // mid-way through the second slab
  CHostedManager host(client_.Path());
  ASSERT_TRUE(host.Manager.Init(server_.Url("/client.vpk"), true));
  // Whichever large file is asked for first is held while it is written.
  const fs::path writing = client_ / "Cached/~Writing";
  const auto filesBeingWritten = [&] {
    std::error_code error;
    return fs::exists(writing, error) ? std::distance(fs::directory_iterator(writing, error), {}) : 0;
  };
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return filesBeingWritten() > 0; }));
  const auto start = std::chrono::steady_clock::now();
  host.Manager.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_TRUE(host.Manager.Pipeline().HaveWorkersEnded());
  EXPECT_EQ(filesBeingWritten(), 0);
  for (const char* name : {"Data/big.txt", "Data/big.bin"}) {
    EXPECT_FALSE(fs::exists(client_ / "Cached" / name)) << name;
  }
  server_.ReleaseStalls();
}

}  // namespace
}  // namespace SyncTest
