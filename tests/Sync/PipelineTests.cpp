// The worker pipeline on its own: the store backlog, the order rule of a
// task that stores in order and the store workers' hooks. The pipeline is
// built beside a manager that is never started; the manager serves only as
// the context its tasks run against.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Sync/SyncTestUtil.h"

namespace SyncTest {
namespace {

using TestSupport::TempDir;

class PipelineTest : public ::testing::Test {
 protected:
  // `exit` is the pipeline's shutdown event: once set, it stays set.
  std::unique_ptr<CPipeline> Build(SStoreWorkerHooks hooks, size_t workers, Platform::Event& exit) {
    auto pipeline = std::make_unique<CPipeline>(host_.Manager.TaskContext(), reporter_, exit, std::move(hooks));
    pipeline->SetStoreWorkers(workers);
    return pipeline;
  }

  TempDir client_{"sync-client"};
  CHostedManager host_{client_.Path()};
  CReporter reporter_;
};

// Passes both worker stages; its store stage notes the thread it ran on and,
// when the test holds it, runs until the test releases it.
struct SStoringTask : SAssetTaskBase {
  int Execute(STaskContext&) override { return TASK_STORE; }
  int Store(STaskContext&) override {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      Thread = std::this_thread::get_id();
    }
    Started = true;
    TestSupport::WaitUntil([&] { return Released.load(); });
    Stored = true;
    return TASK_STORE;
  }
  bool NeedsCompletion() const override { return false; }
  std::thread::id StoredOn() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Thread;
  }
  std::mutex Mutex;
  std::thread::id Thread;
  std::atomic<bool> Started{false}, Released{true}, Stored{false};
};

struct SOrderedTask : SAssetTaskBase {
  int Execute(STaskContext&) override { return TASK_STORE; }
  int Store(STaskContext&) override { return TASK_DROP; }
  bool StoresInOrder() const override { return true; }
};

// Counts its completions on the host's thread.
struct SCompletedTask : SAssetTaskBase {
  int Execute(STaskContext&) override { return TASK_DROP; }
  void OnComplete(STaskContext&, bool) override { ++Completions; }
  static inline std::atomic<int> Completions{0};
};

// The host waits for finished tasks instead of sleeping through a tick: it is
// woken by the first one, at once while completions are left over, and not
// at all without one.
TEST_F(PipelineTest, TheHostIsWokenForFinishedTasksOnly) {
  constexpr uint32_t kLongWaitMs = 60000;  // a missed wake would sit it out
  Platform::Event exit(true, false);
  auto pipeline = Build({}, 1, exit);
  EXPECT_FALSE(pipeline->WaitForFinishedTask(20));
  std::thread worker([&] { pipeline->FinishTask(std::make_shared<SCompletedTask>(), TASK_STATE_STORED); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(pipeline->WaitForFinishedTask(kLongWaitMs));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongWaitMs / 2));
  worker.join();
  // More than one Update completes: the rest wait without a new wake.
  for (int i = 0; i < kMaxFinishedPerUpdate; ++i) {
    pipeline->FinishTask(std::make_shared<SCompletedTask>(), TASK_STATE_STORED);
  }
  SCompletedTask::Completions = 0;
  pipeline->CompleteFinishedTasks();
  EXPECT_EQ(SCompletedTask::Completions, kMaxFinishedPerUpdate);
  EXPECT_TRUE(pipeline->WaitForFinishedTask(0));
  pipeline->CompleteFinishedTasks();
  EXPECT_EQ(SCompletedTask::Completions, kMaxFinishedPerUpdate + 1);
  // The wakes of the tasks just completed are stale: nothing waits.
  EXPECT_FALSE(pipeline->WaitForFinishedTask(20));
}

TEST_F(PipelineTest, TheStoreBacklogTakesWhatFitsAndRefusesAtShutdown) {
  constexpr uint32_t kHuge = 0xFFFFFFFFu;  // more than the backlog ever holds
  Platform::Event exit(true, false);
  auto pipeline = Build({}, 1, exit);
  // An empty backlog takes even a file larger than its limit, alone.
  EXPECT_TRUE(pipeline->WaitForStoreRoom(kHuge));
  exit.Set();
  // Full: the wait for room ends with the shutdown instead of blocking.
  EXPECT_FALSE(pipeline->WaitForStoreRoom(1));
  // Released: empty again, so the next file goes at once.
  pipeline->ReleaseStoreRoom(kHuge);
  EXPECT_TRUE(pipeline->WaitForStoreRoom(1));
}

// The backlog bounds the memory of what waits to be stored: a range smaller
// than a receive slab holds a whole one, and counts as one.
TEST_F(PipelineTest, TheStoreBacklogCountsTheSlabsThatSmallRangesFill) {
  Platform::Event exit(true, false);
  auto pipeline = Build({}, 1, exit);
  exit.Set();  // a wait that finds no room ends at once
  const uint64_t slabs = kStoreBacklogLimit / host_.Manager.TaskContext().Buffers.SlabSize();
  for (uint64_t i = 0; i < slabs; ++i) ASSERT_TRUE(pipeline->WaitForStoreRoom(1)) << i;
  EXPECT_FALSE(pipeline->WaitForStoreRoom(1));
  pipeline->ReleaseStoreRoom(1);
  EXPECT_TRUE(pipeline->WaitForStoreRoom(1));
}

// The end marker's flush of the journal (the hook) must come after every
// store queued before the marker, also when a worker is still on one of them
// while another takes the marker.
TEST_F(PipelineTest, TheOrderedStoreHookRunsAfterEveryEarlierStore) {
  auto early = std::make_shared<SStoringTask>();
  early->Released = false;
  std::atomic<int> hookRuns{0};
  std::atomic<bool> earlyStoredAtHook{false};
  SStoreWorkerHooks hooks;
  hooks.PrepareExtraWorker = [] { return std::make_shared<int>(0); };
  hooks.AfterOrderedStore = [&] {
    earlyStoredAtHook = early->Stored.load();
    ++hookRuns;
  };
  Platform::Event exit(true, false);
  auto pipeline = Build(std::move(hooks), 3, exit);
  ASSERT_TRUE(pipeline->Start());
  pipeline->PushTask(early);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return early->Started.load(); }));
  pipeline->PushTask(std::make_shared<SOrderedTask>());
  auto late = std::make_shared<SStoringTask>();
  pipeline->PushTask(late);  // another worker stores it while the first holds `early`
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return late->Stored.load(); }));
  early->Released = true;
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return hookRuns.load() == 1; }));
  EXPECT_TRUE(earlyStoredAtHook);
  pipeline->Stop();
  EXPECT_TRUE(pipeline->HaveWorkersEnded());
  EXPECT_EQ(hookRuns, 1);
}

// What an extra worker prepares for itself lives as long as the worker; a
// worker that cannot prepare stays out, and the first one stores everything.
TEST_F(PipelineTest, AnExtraWorkerHoldsWhatItPreparedOrStaysOut) {
  for (const bool prepared : {true, false}) {
    SCOPED_TRACE(prepared ? "prepared" : "not prepared");
    std::atomic<int> prepares{0};
    std::weak_ptr<int> held;
    std::mutex heldMutex;
    SStoreWorkerHooks hooks;
    hooks.PrepareExtraWorker = [&]() -> std::shared_ptr<void> {
      ++prepares;
      if (!prepared) return nullptr;
      auto own = std::make_shared<int>(0);
      std::lock_guard<std::mutex> lock(heldMutex);
      held = own;
      return own;
    };
    Platform::Event exit(true, false);
    auto pipeline = Build(std::move(hooks), 2, exit);
    ASSERT_TRUE(pipeline->Start());
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return prepares.load() == 1; }));
    std::vector<std::shared_ptr<SStoringTask>> tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.push_back(std::make_shared<SStoringTask>());
      pipeline->PushTask(tasks.back());
    }
    std::set<std::thread::id> storers;
    for (auto& task : tasks) {
      ASSERT_TRUE(TestSupport::WaitUntil([&] { return task->Stored.load(); }));
      storers.insert(task->StoredOn());
    }
    if (prepared) {
      std::lock_guard<std::mutex> lock(heldMutex);
      EXPECT_FALSE(held.expired()) << "released while its worker runs";
    } else {
      EXPECT_EQ(storers.size(), 1u) << "a worker without what it needs stored a task";
    }
    pipeline->Stop();
    std::lock_guard<std::mutex> lock(heldMutex);
    EXPECT_TRUE(held.expired());
  }
}

}  // namespace
}  // namespace SyncTest
