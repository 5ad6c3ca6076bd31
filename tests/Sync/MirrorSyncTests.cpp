// Update passes over two addresses of one archive: the real nginx and the
// fault server, one of them failing or serving another publication. The
// faults are scripted request by request.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::Fault;
using TestSupport::TempDir;

class MirrorSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTree(source_.Path(), SmallTree());
    ASSERT_NO_FATAL_FAILURE(PackTree(source_.Path(), served_ / "client.vpk", "2.0.0.0"));
    nginx_ = std::make_unique<TestSupport::NginxServer>(served_.Path());
  }

  // One pass with `first` as DownloadURL and `mirror` as its mirror, one
  // file a range; it must end current with nothing reported. `meanwhile`
  // runs once the pass has started.
  void RunPass(const std::string& first, const std::string& mirror, const std::function<void()>& meanwhile = {}) {
    CHostedManager host(client_.Path());
    host.Manager.Source().SetMaxRangeBytes(0);
    std::string why;
    ASSERT_TRUE(host.Manager.Source().AddMirror(mirror, why)) << why;
    ASSERT_TRUE(host.Manager.Init(first, true));
    if (meanwhile) meanwhile();
    ASSERT_TRUE(host.PumpUntilFinished());
    EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
    EXPECT_EQ(host.Errors(), std::vector<std::string>{});
    EXPECT_TRUE(TreeMatches(source_.Path(), client_.Path()));
  }

  // The ranges each address was asked for, for a failure's message.
  std::string AskedFor() const {
    std::string text = "fault server:";
    for (const auto& request : server_.Requests()) text += " [" + request.Header("Range") + "]";
    text += "; nginx:";
    for (const auto& entry : nginx_->AccessLog()) text += " [" + entry.range + "]";
    return text;
  }

  // The served archive with every byte of its files' data changed: the
  // header and the list are the publication's, the files are not.
  std::string LyingCopy() const {
    std::string bytes = TestSupport::ReadFile(served_ / "client.vpk");
    AssetArchive::SArchiveHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const uint64_t listStart = AssetArchive::ListStart(header);
    const uint64_t listEnd = listStart + AssetArchive::ListStoredSize(header);
    for (size_t i = AssetArchive::kArchiveHeaderSize; i < bytes.size(); ++i) {
      if (i < listStart || i >= listEnd) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    }
    return bytes;
  }

  TempDir source_{"mirror-source"};
  TempDir served_{"mirror-served"};
  TempDir client_{"mirror-client"};
  std::unique_ptr<TestSupport::NginxServer> nginx_;
  TestSupport::FaultServer server_;
};

// The configured address serves the header, breaks off in the first file
// and answers nothing after: the pass ends current from the mirror.
TEST_F(MirrorSyncTest, AnAddressDyingHalfWayLeavesThePassToTheOther) {
  server_.Serve("/client.vpk", TestSupport::ReadFile(served_ / "client.vpk"));
  // (The header task takes the header its check read: no second request.)
  server_.Script({Fault::Serve(), Fault::DropAfter(100)});
  server_.SetDefault(Fault::CloseBeforeHeaders());
  ASSERT_NO_FATAL_FAILURE(RunPass(server_.Url("/client.vpk"), nginx_->Url("/client.vpk")));
  // The header check, the broken file and the failures that set the
  // address aside.
  EXPECT_GE(server_.RequestCount(), 1u + kMirrorFailuresToSetAside);
}

// Each address has a download thread of its own: while one address holds a
// file without answering, the other fetches every other file of the pass.
TEST_F(MirrorSyncTest, AStalledAddressDoesNotHoldTheOthers) {
  server_.Serve("/client.vpk", TestSupport::ReadFile(served_ / "client.vpk"));
  server_.Script({Fault::Serve()});  // the header check, which gives the pass its header
  server_.SetDefault(Fault::Stall());
  size_t files = 0;
  for (const STreeFile& f : SmallTree()) files += f.Content.empty() ? 0 : 1;
  ASSERT_NO_FATAL_FAILURE(RunPass(server_.Url("/client.vpk"), nginx_->Url("/client.vpk"), [&] {
    // nginx: its header check, the list and every file but the stalled one.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return nginx_->AccessLog().size() >= 2 + files - 1; }))
        << AskedFor();
    EXPECT_EQ(server_.RequestCount(), 2u);  // the check and the stalled file
    server_.ReleaseStalls();  // the stalled file fails over too
  }));
}

// A mirror still serving the older publication is asked for its header
// only; the pass takes everything from the configured address.
TEST_F(MirrorSyncTest, AMirrorOfAnOlderPublicationIsRefused) {
  TempDir older{"mirror-older"};
  std::vector<STreeFile> tree = SmallTree();
  tree[1].Content += "an older version";
  WriteTree(older.Path(), tree);
  ASSERT_NO_FATAL_FAILURE(PackTree(older.Path(), older / "client.vpk", "1.0.0.0"));
  server_.Serve("/client.vpk", TestSupport::ReadFile(older / "client.vpk"));
  ASSERT_NO_FATAL_FAILURE(RunPass(nginx_->Url("/client.vpk"), server_.Url("/client.vpk")));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Range"), "bytes=0-47");
}

// An address that passes its header check and then serves other bytes:
// the files it gave that do not match the list are charged to it, it is
// dropped for the pass, and they come from the other address. The pass
// ends current and the player hears nothing of it.
TEST_F(MirrorSyncTest, AnAddressServingOtherBytesIsDroppedAndItsFilesComeFromTheOther) {
  server_.Serve("/client.vpk", LyingCopy());
  ASSERT_NO_FATAL_FAILURE(RunPass(server_.Url("/client.vpk"), nginx_->Url("/client.vpk")));
  // Its header check and at least one file went to the liar.
  EXPECT_GE(server_.RequestCount(), 2u);
}

// Every address lies: the pass fails with the usual text, once per file.
TEST_F(MirrorSyncTest, WhenEveryAddressServesOtherBytesThePassFails) {
  TestSupport::FaultServer other;
  server_.Serve("/client.vpk", LyingCopy());
  other.Serve("/client.vpk", LyingCopy());
  CHostedManager host(client_.Path());
  host.Manager.Source().SetMaxRangeBytes(0);
  std::string why;
  ASSERT_TRUE(host.Manager.Source().AddMirror(other.Url("/client.vpk"), why)) << why;
  ASSERT_TRUE(host.Manager.Init(server_.Url("/client.vpk"), true));
  ASSERT_TRUE(host.PumpUntilFinished());
  EXPECT_FALSE(TreeMatches(source_.Path(), client_.Path()));
  const std::vector<std::string> errors = host.Errors();
  size_t files = 0;
  for (const STreeFile& f : SmallTree()) files += f.Content.empty() ? 0 : 1;
  ASSERT_EQ(errors.size(), files);
  for (const std::string& e : errors) {
    const bool told = e.find(" does not match the file list") != std::string::npos || e.starts_with("解压文件(");
    EXPECT_TRUE(told) << e;
  }
}

}  // namespace
}  // namespace SyncTest
