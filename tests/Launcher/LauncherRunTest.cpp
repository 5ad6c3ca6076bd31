// The launcher's run without a window: a test host gives it a stepped clock
// and turns its posted work; the update display, the runtime-components
// phases, the order of its phases and the failure paths.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Launcher/Core/LauncherRun.h"
#include "tests/Launcher/LauncherTestSupport.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/Wait.h"

namespace {

// The run's host: timers on a clock the test steps, posted work queued until
// the host's thread turns (RunPosted), message boxes answered OK and kept.
// The run and the test share the test's thread; workers only post and ask
// for boxes (under mutex_).
class CTestRunHost : public ILauncherRunHost {
 public:
  void Attach(CLauncherRun* run) { run_ = run; }

  void SetRunTimer(uint32_t id, uint32_t periodMs) override { timers_[id] = {periodMs, now_ + periodMs}; }
  void KillRunTimer(uint32_t id) override { timers_.erase(id); }
  void PostToRun(ERunPost what) override {
    std::lock_guard lock(mutex_);
    posts_.push_back(what);
  }
  void RequestRedraw() override {}
  int ShowRunMessageBox(const std::wstring& text) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(text);
    return 1;
  }
  bool SetBackground(const std::wstring&) override { return true; }
  void* OwnerWindow() const override { return nullptr; }
  void OnRunEnding() override { ending_ = true; }
  void CloseRun(bool started) override { closed_ = started ? 1 : 0; }

  // What the host's loop does when it turns: the posted work, in order.
  void RunPosted() {
    for (;;) {
      std::vector<ERunPost> posts;
      {
        std::lock_guard lock(mutex_);
        posts.swap(posts_);
      }
      if (posts.empty() || !run_) return;
      for (ERunPost what : posts) run_->OnPosted(what);
    }
  }
  // One step of the clock: every timer due fires once.
  void Tick(int64_t ms = 100) {
    RunPosted();
    now_ += ms;
    std::vector<uint32_t> due;
    for (const auto& [id, timer] : timers_)
      if (timer.next <= now_) due.push_back(id);
    for (uint32_t id : due) {
      auto timer = timers_.find(id);
      if (timer == timers_.end()) continue;  // killed by an earlier one
      timer->second.next += timer->second.period;
      run_->OnTimer(id);
      RunPosted();
    }
  }
  std::vector<std::wstring> Boxes() {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  bool Ending() const { return ending_; }
  int Closed() const { return closed_; }  // -1: open, 0: closed, 1: closed with the client started

 private:
  struct STimer {
    int64_t period = 0, next = 0;
  };
  CLauncherRun* run_ = nullptr;
  int64_t now_ = 0;
  std::map<uint32_t, STimer> timers_;
  std::mutex mutex_;
  std::vector<ERunPost> posts_;      // under mutex_
  std::vector<std::wstring> boxes_;  // under mutex_
  bool ending_ = false;
  int closed_ = -1;
};

// The phases an observer was told of, each once in a row.
class CPhaseRecorder : public ILauncherRunObserver {
 public:
  void OnPhaseChanged(CLauncherRun& run) override {
    if (phases.empty() || phases.back() != run.Phase()) phases.push_back(run.Phase());
  }
  std::vector<ERunPhase> phases;
};

class LauncherRunTest : public ::testing::Test {
 protected:
  LauncherRunTest() {
    LauncherTest::InstallRuntimeModules();
  }
  ~LauncherRunTest() override {
    run_.reset();
    archive_.ReleaseStalls();
  }

  // A run of `platform` and `channel` through its start-up; `started` is what
  // the start-up answered.
  void Open(int platform, int channel, const std::string& downloadURL = {}, const std::string& commandLine = {},
            bool started = true) {
    folder_.WriteConfig(services_.Config(platform, channel, downloadURL));
    run_ = std::make_unique<CLauncherRun>(SLauncherRunStart{folder_.ExePath().string(), commandLine, {}, {}}, host_);
    host_.Attach(run_.get());
    run_->AddObserver(&phases_);
    ASSERT_TRUE(run_->InitCfg());
    ASSERT_EQ(run_->Start(), started);
    host_.RunPosted();
  }
  // Opens with an update that runs until the test ends it (the archive stalls).
  void OpenDuringTheUpdate() {
    archive_.SetDefault(TestSupport::Fault::Stall());  // the pass never gets past its header
    Open(1, 1, "http://127.0.0.1:" + std::to_string(archive_.Port()) + "/client.vpk");
    ASSERT_TRUE(run_->HasDownloader());
  }

  void Tick() { host_.Tick(); }
  // Ticks until `done` holds (workers such as the server query run on their own).
  bool TickUntil(const std::function<bool()>& done) {
    return TestSupport::WaitUntil([&] {
      Tick();
      return done();
    });
  }
  bool HasReport(int type) { return services_.HasReport(type); }
  std::wstring Status() const { return run_->StatusText(); }
  // The downloader's error as a worker raises it.
  void ErrorFromAWorker(const std::string& text) {
    std::thread worker([&] { run_->OnError(text); });
    worker.join();
    host_.RunPosted();
  }

  TestSupport::IsolatedHome home_;
  LauncherTest::CLauncherFolder folder_{false};  // the test host loads no skin
  LauncherTest::CLauncherServices services_;
  TestSupport::FaultServer archive_;
  CTestRunHost host_;
  CPhaseRecorder phases_;
  std::unique_ptr<CLauncherRun> run_;
};

TEST_F(LauncherRunTest, WithoutDownloadTheComponentsAreCheckedAndStartIsEnabledTwoTicksAfterThem) {
  Open(1, 1);
  EXPECT_FALSE(run_->StartEnabled());
  EXPECT_FALSE(run_->Ready());
  EXPECT_TRUE(run_->UpdateFinished());
  EXPECT_EQ(Status(), L"检测文件更新...");
  Tick();
  EXPECT_EQ(run_->DxPhase(), DX_PHASE_CHECK);
  Tick();
  EXPECT_EQ(run_->DxPhase(), DX_PHASE_PRESENT);
  EXPECT_FALSE(run_->StartEnabled());
  Tick();
  EXPECT_FALSE(run_->StartEnabled());
  Tick();
  EXPECT_EQ(run_->DxPhase(), DX_PHASE_DONE);
  EXPECT_TRUE(run_->StartEnabled());
  EXPECT_TRUE(run_->Ready());
  EXPECT_EQ(run_->Phase(), ERunPhase::Ready);
  // No update ran: no version, and the start-up status stays.
  EXPECT_EQ(run_->VersionLabel(), L"");
  EXPECT_EQ(Status(), L"检测文件更新...");
  ASSERT_TRUE(TickUntil([&] { return run_->Server().ServerId == 7; }));
  EXPECT_EQ(run_->ServerLabel(), L"B");
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return HasReport(0) && HasReport(1) && HasReport(99) && HasReport(300); }));
  EXPECT_FALSE(HasReport(301));
  EXPECT_FALSE(HasReport(200));
}

TEST_F(LauncherRunTest, TheUpdateDisplayEasesProgressAndAnErrorFreezesIt) {
  OpenDuringTheUpdate();
  // The first tick after the query clears the start-up status: file -1 is not
  // the file 0 shown before.
  ASSERT_TRUE(TickUntil([&] { return Status().empty(); }));
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return HasReport(200); }));

  run_->OnDownloadProgress(50, 100, -1, 0);
  Tick();
  EXPECT_EQ(run_->Progress(), 86u);
  run_->OnDownloadProgress(0, 0, -1, 0);
  Tick();
  EXPECT_EQ(run_->Progress(), 0u);

  // A retry notice only says so; the update goes on.
  run_->OnError("");
  Tick();
  EXPECT_EQ(Status(), L"网络中断，正在尝试重连...");
  EXPECT_FALSE(run_->UpdateFailed());
  // Repair before the update finished: nothing.
  run_->StartRepair();
  Tick();
  EXPECT_EQ(Status(), L"网络中断，正在尝试重连...");

  // An error from a worker: its message box is asked on that thread, with
  // the reason whole, not a guess at the network; then the display is frozen
  // and start never comes.
  const std::wstring reason = L"the range of file data/a.bin was refused by the server (416)";
  ErrorFromAWorker("the range of file data/a.bin was refused by the server (416)");
  EXPECT_TRUE(run_->UpdateFailed());
  EXPECT_EQ(host_.Boxes(), std::vector<std::wstring>{reason});
  EXPECT_EQ(Status(), reason);
  EXPECT_EQ(run_->StopReason(), ELauncherStop::UpdateFailed);
  run_->OnDownloadProgress(100, 100, -1, 0);
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(run_->Progress(), 0u);
  EXPECT_EQ(run_->DxPhase(), DX_PHASE_WAIT_UPDATE);
  EXPECT_FALSE(run_->StartEnabled());
  run_->StartRepair();
  EXPECT_EQ(Status(), reason);
}

// The phases come in their order, each told once: the start-up, the query
// the update waits for, the update, the runtime components, ready; and the
// end of the update pass is what lets the runtime components begin.
TEST_F(LauncherRunTest, ThePhasesFollowInTheirOrder) {
  OpenDuringTheUpdate();
  EXPECT_EQ(run_->Phase(), ERunPhase::ServerQuery);
  ASSERT_TRUE(TickUntil([&] { return run_->Phase() == ERunPhase::Update; }));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(run_->DxPhase(), DX_PHASE_WAIT_UPDATE);
  run_->OnDownloadFinished(true);  // the pass ends
  ASSERT_TRUE(TickUntil([&] { return run_->Phase() == ERunPhase::Ready; }));
  EXPECT_EQ(phases_.phases, (std::vector<ERunPhase>{ERunPhase::ServerQuery, ERunPhase::Update,
                                                    ERunPhase::RuntimeComponents, ERunPhase::Ready}));
  EXPECT_TRUE(run_->StartEnabled());
  EXPECT_EQ(host_.Closed(), -1);
}

TEST_F(LauncherRunTest, AHallLibraryWithoutItsExportStopsTheStart) {
  // The launcher folder's library is looked at first: one without the export.
  std::filesystem::copy_file(LauncherTest::BinPath("d3d9.so"), folder_.Path() / "QQGameProcMsgHelper.so");
  Open(PLATFORM_QQ_HALL, 0, {}, "ID=oid,Key=okey,PROCPARA=room_0", false);
  EXPECT_EQ(Status(), L"加载QQGameProcMsgHelper.dll失败，无法启动launcher了");
  EXPECT_EQ(run_->StopReason(), ELauncherStop::StartupStopped);
  EXPECT_EQ(run_->Phase(), ERunPhase::Stopped);
  EXPECT_EQ(phases_.phases, std::vector<ERunPhase>{ERunPhase::Stopped});
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(run_->StartEnabled());  // no timer runs
  EXPECT_EQ(run_->DxPhase(), DX_PHASE_WAIT_UPDATE);
}

}  // namespace
