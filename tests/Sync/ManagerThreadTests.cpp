// The manager's threads and its life on their own: the finished-task budget
// of Update, shutdown while transfers cannot end, failed Init, game-client
// mode, and the per-process event names.
#include <atomic>
#include <chrono>

#include "Platform/System/Process.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/Net.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

struct SCountingTask : SAssetTaskBase {
  explicit SCountingTask(std::atomic<int>& count) : Count(count) {}
  int Execute(STaskContext&) override { return TASK_DROP; }
  void OnComplete(STaskContext&, bool success) override {
    if (success) ++Count;
  }
  std::atomic<int>& Count;
};

TEST(ManagerThreadTest, UpdateHandlesAtMostOneHundredFinishedTasks) {
  TempDir client("sync-client");
  CHostedManager host(client.Path());
  std::atomic<int> completed{0};
  for (int i = 0; i < 150; ++i) host.Manager.Pipeline().FinishTask(std::make_shared<SCountingTask>(completed), TASK_STATE_STORED);
  host.Manager.Update(0.1f);
  EXPECT_EQ(completed, 100);
  host.Manager.Update(0.1f);
  EXPECT_EQ(completed, 150);
}

// Shutdown must not wait for a transfer that cannot end on its own: neither
// the endless retries against a closed port nor a server that never answers.
// (The bound is generous: what it catches is a wait for the 10 s connect
// time-out, the 30 s stall limit or forever.)
TEST(ManagerThreadTest, ShutdownEndsTransfersThatCannotFinish) {
  TestSupport::FaultServer stalling;
  stalling.SetDefault(TestSupport::Fault::Stall());
  struct SCase {
    const char* what;
    std::string url;
    std::function<bool(CHostedManager&)> transferUnderway;
  } cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(TestSupport::FreePort()) + "/a.vpk",
       [](CHostedManager& host) {
         // Every third failure brings a retry notice (an empty text).
         const auto errors = host.Errors();
         return std::count(errors.begin(), errors.end(), std::string()) >= 2;
       }},
      {"silent server", stalling.Url("/a.vpk"),
       [&](CHostedManager&) { return stalling.RequestCount() >= 1; }},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir client("sync-client");
    CHostedManager host(client.Path());
    ASSERT_TRUE(host.Manager.Init(c.url, true));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return c.transferUnderway(host); }));
    const auto start = std::chrono::steady_clock::now();
    host.Manager.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(host.Manager.Pipeline().HaveWorkersEnded());
  }
}

TEST(ManagerThreadTest, FailedInitStartsNothingAndShutsDown) {
  TempDir client("sync-client");
  CHostedManager host(client.Path());
  EXPECT_FALSE(host.Manager.Init("not a url", true));
  EXPECT_EQ(host.Errors(), std::vector<std::string>{"解析Http地址失败(not a url)"});
  EXPECT_FALSE(host.Manager.IsInitialized());
  EXPECT_FALSE(host.Manager.Pipeline().IsStarted());
  host.Manager.Shutdown();
  EXPECT_FALSE(host.Manager.RepairClient());
}

TEST(ManagerThreadTest, GameClientNeedsTheLocalListAndNeverRepairs) {
  TestSupport::FaultServer server;
  server.ServeAny("never asked for");
  TempDir client("sync-client");
  {
    CHostedManager host(client.Path());
    EXPECT_FALSE(host.Manager.Init(server.Url("/a.vpk"), false));
    EXPECT_EQ(host.Errors(), std::vector<std::string>{
                                 "严重的错误,在客户端中竟然读取不到 AssetArchive.aidlt 文件,它应该在Launcher启动时已经下载过了."});
    ASSERT_TRUE(host.Manager.SaveAidlt());  // an empty local list
  }
  CHostedManager host(client.Path());
  ASSERT_TRUE(host.Manager.Init(server.Url("/a.vpk"), false));
  EXPECT_TRUE(host.Manager.IsInitialized());
  EXPECT_EQ(host.Manager.GetMeasuredRate(), -1);
  EXPECT_FALSE(host.Manager.RepairClient());
  EXPECT_EQ(host.Errors(), std::vector<std::string>{"客户端不能进行自修复，这个函数必须由launcher来调用！！"});
  host.Manager.Update(1.0f);
  host.Manager.Shutdown();
  EXPECT_EQ(server.RequestCount(), 0u);  // nothing is queued in this mode
}

// A task whose store stage runs until the test releases it.
struct SHeldStoreTask : SAssetTaskBase {
  int Execute(STaskContext&) override { return TASK_STORE; }
  int Store(STaskContext&) override {
    Started = true;
    TestSupport::WaitUntil([&] { return Released.load(); });
    Stored = true;
    return TASK_DROP;
  }
  std::atomic<bool> Started{false}, Released{false}, Stored{false};
};

// With several store workers, a task queued after the end marker may finish
// before one queued ahead of it; the marker still waits for the earlier one.
TEST(ManagerThreadTest, TheEndMarkerWaitsForEveryTaskQueuedBeforeIt) {
  TempDir client("sync-client");
  {
    CHostedManager host(client.Path());
    ASSERT_TRUE(host.Manager.SaveAidlt());  // game-client mode needs a local list
  }
  CHostedManager host(client.Path());
  host.Manager.Pipeline().SetStoreWorkers(3);
  ASSERT_TRUE(host.Manager.Init("http://127.0.0.1:9/a.vpk", false));
  auto early = std::make_shared<SHeldStoreTask>();
  host.Manager.Pipeline().PushTask(early);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return early->Started.load(); }));
  host.Manager.Pipeline().PushTask(MakeEndMarker());
  auto late = std::make_shared<SHeldStoreTask>();
  late->Released = true;
  host.Manager.Pipeline().PushTask(late);  // reaches the third worker and ends at once
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return late->Stored.load(); }));
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until && host.Finishes().empty()) host.Manager.Update(0.01f);
  EXPECT_TRUE(host.Finishes().empty()) << "the marker passed a task still being stored";
  early->Released = true;
  ASSERT_TRUE(host.PumpUntilFinished());
  EXPECT_EQ(host.Finishes(), std::vector<bool>{true});
}

TEST(ManagerThreadTest, EventNamesCarryTheProcessId) {
  TempDir client("sync-client");
  CHostedManager host(client.Path());
  const std::string pid = std::to_string(Platform::CurrentProcessId());
  EXPECT_EQ(host.Manager.Pipeline().TaskEventName(), "DownloadTaskNow." + pid);
  EXPECT_EQ(host.Manager.ExitEventName(), "DownloadThreadExit." + pid);
}

}  // namespace
}  // namespace SyncTest
