// Console mode's host without a window system: the run reads no skin, starts
// as the host's loop first turns, goes on through its timers and the work
// its workers post, and ends when the run closes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/App/ConsoleRunHost.h"
#include "Launcher/Core/LauncherRun.h"
#include "tests/Launcher/LauncherTestSupport.h"
#include "tests/Support/Env.h"

namespace {

// Ends the run once it is ready, as console mode without --start does, and
// keeps the statuses it was shown.
class CReadyEnder : public ILauncherRunObserver {
 public:
  void OnStatusChanged(CLauncherRun& run) override { statuses.push_back(run.StatusText()); }
  void OnTick(CLauncherRun& run) override {
    ++ticks;
    if (run.Ready() && !run.Ended()) run.EndRun(true);
  }
  std::vector<std::wstring> statuses;
  int ticks = 0;
};

class ConsoleRunHostTest : public ::testing::Test {
 protected:
  ConsoleRunHostTest() { LauncherTest::InstallRuntimeModules(); }

  TestSupport::IsolatedHome home_;
  LauncherTest::CLauncherFolder folder_{false};  // no OperatorTex at all
  LauncherTest::CLauncherServices services_;
};

TEST_F(ConsoleRunHostTest, ARunWithoutASkinStartsAtOnceAndEndsWhenReady) {
  folder_.WriteConfig(services_.Config(1, 1, {}));
  CConsoleRunHost host;
  CLauncherRun run({folder_.ExePath().string(), {}, {}, {}}, host);
  CReadyEnder ender;
  run.AddObserver(&ender);
  ASSERT_TRUE(run.InitCfg());
  host.Run(run);
  EXPECT_TRUE(run.Ready());
  EXPECT_TRUE(run.Ended());
  EXPECT_EQ(run.StopReason(), ELauncherStop::None);
  ASSERT_FALSE(ender.statuses.empty());
  EXPECT_EQ(ender.statuses.front(), L"检测文件更新...");
  EXPECT_GT(ender.ticks, 0);
  run.Shutdown();
  run.RemoveObserver(&ender);
}

// A worker's message box is printed and answered on the worker's thread
// while the host's loop runs on and ends the run.
TEST_F(ConsoleRunHostTest, AWorkersMessageBoxIsPrintedWhileTheLoopRunsOn) {
  folder_.WriteConfig(services_.Config(1, 1, {}));
  CConsoleRunHost host;
  CLauncherRun run({folder_.ExePath().string(), {}, {}, {}}, host);
  std::atomic<bool> answered{false};
  struct CEnder : ILauncherRunObserver {
    explicit CEnder(std::atomic<bool>& done) : done_(done) {}
    void OnTick(CLauncherRun& r) override {
      if (done_ && !r.Ended()) r.EndRun(false);
    }
    std::atomic<bool>& done_;
  } ender(answered);
  run.AddObserver(&ender);
  ASSERT_TRUE(run.InitCfg());
  testing::internal::CaptureStderr();
  std::thread worker([&] {
    EXPECT_EQ(host.ShowRunMessageBox(L"磁盘空间不足"), 1);
    answered = true;
  });
  host.Run(run);
  worker.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[message box] VantorLauncher: 磁盘空间不足"), std::string::npos) << err;
  EXPECT_TRUE(run.Ended());
  run.Shutdown();
  run.RemoveObserver(&ender);
}

}  // namespace
