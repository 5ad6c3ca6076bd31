#pragma once
// The downloader's worker pipeline: the queues that carry tasks from stage to
// stage, the download threads that run their first stage (one, or one per
// address of the archive when it has mirrors), the store workers that run
// their store stage, and the hand-back of finished tasks to the host's
// thread (see Tasks.h for the stages).
//
// Who calls it, on which thread:
// - The host's thread starts and stops the workers (the manager's Init and
//   Shutdown) and completes finished tasks in the manager's Update.
// - PushTask: the host's thread (Init), the download threads (the update
//   pass, the header and list tasks, a task that splits its run) and the
//   repair thread and its digest helpers (the scan). Only the download
//   threads pop TaskQueue.
// - With several download threads only file tasks run their first stages
//   side by side; a task that runs alone (Tasks.h: RunsAlone) waits until
//   none runs, and goes back onto the queue meanwhile, behind whatever the
//   running ones queue (the end marker must come after every file task).
// - QueueStore: the download thread (a task that returned TASK_STORE, or a
//   large file whose store stage begins while it is still fetched). Only the
//   store workers pop StoreQueue.
// - FinishTask: the download thread and the store workers push onto
//   FinishedQueue; only the host's thread pops it.
// - WaitForStoreRoom: the download thread; ReleaseStoreRoom: the store
//   workers and the download thread (a fetch that failed gives its room back).
// Each thread has one owner that stops it: the pipeline stops the download
// thread and the store workers (Stop); the repair scan stops its own thread
// (RepairScan.h), which the manager ends first.
//
// The order rule: a task whose StoresInOrder() is true (the end marker) runs
// its store stage only after the store stage of every task queued for
// storing before it has ended - with several workers, one queued later may
// end first. The hooks' AfterOrderedStore runs right after that stage.
//
// Every stage is called with the task context given at construction
// (TaskContext.h): the parts a task may use, never the manager itself.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/AssetArchive/Tasks.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"

namespace AssetArchive {


// More store workers than this gain nothing: the disk and the one download
// thread feeding them set the pace.
constexpr size_t kMaxStoreWorkers = 4;

// Download threads beyond this gain nothing: each holds an address of the
// archive, and a few addresses fill any line.
constexpr size_t kMaxDownloadThreads = 4;

// Update completes at most this many finished tasks per call.
constexpr int kMaxFinishedPerUpdate = 100;

// Fetched bytes the download threads may hold ahead of the store workers,
// counted as the receive slabs they fill (a range smaller than a slab holds
// a whole one): the bound on the receive memory of a pass. Loopback delivers
// far faster than the workers decode, so the download thread mostly waits
// here; the backlog only has to keep each worker fed - a range or piece it
// decodes and about one more waiting - and 8 slabs of 2 MiB do that for the
// 4 workers at most. A larger one is resident memory that buys no speed
// (the bench install of 1.5 GiB on two processors: no faster with 48 MiB,
// and more processor time spent on faulting in the slabs).
constexpr uint64_t kStoreBacklogLimit = 16ull << 20;

// What the store workers do beside their tasks that belongs to the cache.
struct SStoreWorkerHooks {
  // Runs on every store worker but the first, before its first task: what
  // that worker needs of its own (its decode buffer), held until it ends.
  // Null keeps the worker out; the others store.
  std::function<std::shared_ptr<void>()> PrepareExtraWorker;
  // Runs on the store worker right after the store stage of a task that
  // stores in order (the end marker): every file of the pass is stored.
  std::function<void()> AfterOrderedStore;
};

class CPipeline {
 public:
  // `context` is what every stage runs against; `exitEvent` (manual reset, set
  // once at shutdown) ends the workers and every wait for room or order.
  // All three must outlive the pipeline.
  CPipeline(STaskContext& context, const CReporter& reporter, Platform::Event& exitEvent,
            SStoreWorkerHooks hooks);
  ~CPipeline();
  CPipeline(const CPipeline&) = delete;
  CPipeline& operator=(const CPipeline&) = delete;

  // --- Life (host's thread) -------------------------------------------------
  // Store workers to start (before Start; 0: one per processor, at most
  // kMaxStoreWorkers).
  void SetStoreWorkers(size_t count) { storeWorkers_ = count; }
  // Download threads to start (before Start; 0 or 1: one, at most
  // kMaxDownloadThreads): one per address of the archive.
  void SetDownloadThreads(size_t count) { downloadThreads_ = std::clamp<size_t>(count, 1, kMaxDownloadThreads); }
  // Starts the download thread and the store workers; false, reported and
  // with whatever had started stopped again, when a thread cannot start.
  bool Start();
  // True while the download thread has been started and not yet joined.
  bool IsStarted() const { return downloadThread_.IsStarted(); }
  // Sets the exit event and joins the download threads, then every store
  // worker. Tasks still queued stay there until the pipeline goes.
  void Stop();
  // True once every download thread and the first store worker have ended.
  bool HaveWorkersEnded() const;
  // The name of the event that wakes the download thread.
  const std::string& TaskEventName() const { return taskNowEvent_.Name(); }

  // --- Moving tasks ---------------------------------------------------------
  // Pushes onto TaskQueue and wakes the download thread.
  void PushTask(TaskPtr task);
  // Hands a task to the store workers, after every task handed before it.
  void QueueStore(TaskPtr task);
  // Hands a task that has run its last worker stage to the host's thread
  // (a task that needs no completion goes away).
  void FinishTask(TaskPtr task, uint16_t state);
  // Host's thread: completes up to kMaxFinishedPerUpdate finished tasks.
  void CompleteFinishedTasks();
  // Host's thread: true as soon as a finished task waits for completion,
  // false when none came within `timeoutMs`. A host that waits here instead
  // of sleeping completes a pass's steps without waiting out its tick.
  bool WaitForFinishedTask(uint32_t timeoutMs);

  // --- The store backlog ----------------------------------------------------
  // Bounds the fetched bytes waiting for the store workers: blocks the
  // download thread until a fetch of `bytes` fits (false when shutting
  // down). The release names the same bytes as the wait.
  bool WaitForStoreRoom(uint32_t bytes);
  void ReleaseStoreRoom(uint32_t bytes);

 private:
  struct SQueues;

  uint32_t DownloadThreadMain();
  void RunFirstStage(TaskPtr task);
  // With several download threads: lets the first stage of `task` begin
  // (true; LeaveFirstStage ends it) or puts a task that must run alone back
  // onto the queue while file tasks run, and waits until they have ended.
  bool EnterFirstStage(TaskPtr& task, bool alone);
  void LeaveFirstStage(bool alone);
  void RunTaskStage(TaskPtr task);
  uint32_t StoreThreadMain(size_t worker);
  void RunStoreStage(TaskPtr task);
  // Blocks a store worker until every task queued on StoreQueue before
  // `order` has been stored (false when shutting down).
  bool WaitForEarlierStores(uint64_t order);
  void CountStored(uint64_t order);
  size_t StoreWorkerCount() const;
  // The memory a fetch of `bytes` holds while it waits to be stored.
  uint64_t Footprint(uint32_t bytes) const;

  // Set at construction, read by every thread.
  STaskContext& context_;
  const CReporter& reporter_;
  Platform::Event& exitEvent_;
  const SStoreWorkerHooks hooks_;

  // TaskQueue, StoreQueue and FinishedQueue; each is safe for concurrent
  // use, and nothing else guards a task while it travels.
  std::unique_ptr<SQueues> queues_;
  // Auto reset; set after every push onto TaskQueue.
  Platform::Event taskNowEvent_;
  // Auto reset; set after every push onto FinishedQueue.
  Platform::Event finishedEvent_;
  // Written by the host's thread before Start.
  size_t storeWorkers_ = 0;
  size_t downloadThreads_ = 1;
  // Started and joined by the host's thread only.
  Platform::Thread downloadThread_;
  // Further download threads (mirrors), each fetching from the address it
  // takes for a range.
  std::vector<std::unique_ptr<Platform::Thread>> extraDownloadThreads_;
  Platform::Thread storeThread_;
  // Further store workers: decoding and writing take most of a pass's work,
  // and one thread alone leaves the other processors idle.
  std::vector<std::unique_ptr<Platform::Thread>> extraStoreThreads_;

  // Fetched bytes held for the store workers; they set the event whenever
  // they release some.
  std::atomic<uint64_t> storeBacklog_{0};
  Platform::Event storeRoomEvent_;
  // Every task pushed onto StoreQueue gets the next order; it stays in
  // storesInFlight_ until its store stage has ended. Under storeOrderMutex_.
  std::mutex storeOrderMutex_;
  std::condition_variable storeOrderChanged_;
  uint64_t storesQueued_ = 0;
  std::set<uint64_t> storesInFlight_;

  // With several download threads: the first stages running now, under
  // firstStageMutex_; firstStageChanged_ is notified when one ends.
  std::mutex firstStageMutex_;
  std::condition_variable firstStageChanged_;
  size_t fileStagesRunning_ = 0;
  bool aloneRunning_ = false;
};

}  // namespace AssetArchive
