// The worker pipeline: the download thread, the store workers and the queues
// between them and the host's thread.
#include "CoreBase/AssetArchive/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/TaskQueues.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

struct CPipeline::SQueues {
  CTaskQueue Tasks;
  CStoreQueue Stores;
  CFinishedQueue Finished;
};

CPipeline::CPipeline(STaskContext& context, const CReporter& reporter, Platform::Event& exitEvent,
                     SStoreWorkerHooks hooks)
    : context_(context),
      reporter_(reporter),
      exitEvent_(exitEvent),
      hooks_(std::move(hooks)),
      queues_(std::make_unique<SQueues>()),
      taskNowEvent_(false, false, "DownloadTaskNow." + std::to_string(Platform::CurrentProcessId())) {}

CPipeline::~CPipeline() { Stop(); }

bool CPipeline::Start() {
  bool started = downloadThread_.Start([this] { return DownloadThreadMain(); }, "AssetDownload") &&
                 storeThread_.Start([this] { return StoreThreadMain(0); }, "AssetStore");
  for (size_t thread = 1; started && thread < downloadThreads_; ++thread) {
    auto extra = std::make_unique<Platform::Thread>();
    started = extra->Start([this] { return DownloadThreadMain(); }, "AssetDownload");
    extraDownloadThreads_.push_back(std::move(extra));
  }
  for (size_t worker = 1; started && worker < StoreWorkerCount(); ++worker) {
    auto thread = std::make_unique<Platform::Thread>();
    started = thread->Start([this, worker] { return StoreThreadMain(worker); }, "AssetStore");
    extraStoreThreads_.push_back(std::move(thread));
  }
  if (started) return true;
  ASSET_REPORT_ERROR(reporter_, "The download threads cannot be started");
  Stop();
  return false;
}

void CPipeline::PushTask(TaskPtr task) {
  queues_->Tasks.push(std::move(task));
  taskNowEvent_.Set();
}

uint32_t CPipeline::DownloadThreadMain() {
  const bool several = downloadThreads_ > 1;
  for (;;) {
    if (!taskNowEvent_.Wait()) return 1;
    // Pushes made while this thread works collapse into one wake-up; the
    // queue is emptied before the next wait. The wake-up is passed on to
    // another download thread while tasks are left, and at shutdown.
    TaskPtr task;
    while (!exitEvent_.IsSet() && queues_->Tasks.try_pop(task)) {
      if (several && !queues_->Tasks.empty()) taskNowEvent_.Set();
      RunFirstStage(std::move(task));
    }
    if (exitEvent_.IsSet()) {
      if (several) taskNowEvent_.Set();
      return 0;
    }
  }
}

bool CPipeline::EnterFirstStage(TaskPtr& task, bool alone) {
  std::unique_lock<std::mutex> lock(firstStageMutex_);
  if (!alone) {
    firstStageChanged_.wait(lock, [&] { return !aloneRunning_ || exitEvent_.IsSet(); });
    if (exitEvent_.IsSet()) return false;
    ++fileStagesRunning_;
    return true;
  }
  if (fileStagesRunning_ == 0 && !aloneRunning_) {
    aloneRunning_ = true;
    return true;
  }
  // What the running stages queue (the rest of a split run) comes out of
  // the queue before this task; the thread takes tasks again once they end.
  queues_->Tasks.push(std::move(task));
  firstStageChanged_.wait(
      lock, [&] { return (fileStagesRunning_ == 0 && !aloneRunning_) || exitEvent_.IsSet(); });
  return false;
}

void CPipeline::LeaveFirstStage(bool alone) {
  {
    std::lock_guard<std::mutex> lock(firstStageMutex_);
    if (alone) {
      aloneRunning_ = false;
    } else {
      --fileStagesRunning_;
    }
  }
  firstStageChanged_.notify_all();
}

void CPipeline::RunFirstStage(TaskPtr task) {
  if (downloadThreads_ > 1) {
    const bool alone = task->RunsAlone();
    if (!EnterFirstStage(task, alone)) return;
    RunTaskStage(std::move(task));
    LeaveFirstStage(alone);
    return;
  }
  RunTaskStage(std::move(task));
}

void CPipeline::RunTaskStage(TaskPtr task) {
  task->State = TASK_STATE_QUEUED;
  switch (task->Execute(context_)) {
    case TASK_FINISHED:
      FinishTask(std::move(task), TASK_STATE_FAILED);
      break;
    case TASK_STORE:
      QueueStore(std::move(task));
      break;
    case TASK_REQUEUE:
      queues_->Tasks.push(std::move(task));
      break;
    default:
      break;
  }
}

void CPipeline::QueueStore(TaskPtr task) {
  task->State = TASK_STATE_STORING;
  std::lock_guard<std::mutex> lock(storeOrderMutex_);
  task->StoreOrder = storesQueued_++;
  storesInFlight_.insert(task->StoreOrder);
  queues_->Stores.push(std::move(task));
}

uint32_t CPipeline::StoreThreadMain(size_t worker) {
  std::shared_ptr<void> own;
  if (worker > 0 && hooks_.PrepareExtraWorker) {
    own = hooks_.PrepareExtraWorker();
    if (!own) return 1;
  }
  for (;;) {
    TaskPtr task;
    queues_->Stores.pop(task);
    if (exitEvent_.IsSet()) return 0;
    RunStoreStage(std::move(task));
  }
}

void CPipeline::RunStoreStage(TaskPtr task) {
  const bool inOrder = task->StoresInOrder();
  if (inOrder && !WaitForEarlierStores(task->StoreOrder)) return;
  const int result = task->Store(context_);
  if (inOrder && hooks_.AfterOrderedStore) hooks_.AfterOrderedStore();
  CountStored(task->StoreOrder);
  switch (result) {
    case TASK_FINISHED:
      FinishTask(std::move(task), TASK_STATE_FAILED);
      break;
    case TASK_STORE:
      FinishTask(std::move(task), TASK_STATE_STORED);
      break;
    default:
      break;
  }
}

bool CPipeline::WaitForEarlierStores(uint64_t order) {
  // Which tasks are done matters, not how many: one queued later may end
  // before one queued earlier.
  auto earlierDone = [&] { return storesInFlight_.empty() || *storesInFlight_.begin() >= order; };
  std::unique_lock<std::mutex> lock(storeOrderMutex_);
  storeOrderChanged_.wait(lock, [&] { return earlierDone() || exitEvent_.IsSet(); });
  return earlierDone();
}

void CPipeline::CountStored(uint64_t order) {
  {
    std::lock_guard<std::mutex> lock(storeOrderMutex_);
    storesInFlight_.erase(order);
  }
  storeOrderChanged_.notify_all();
}

size_t CPipeline::StoreWorkerCount() const {
  const size_t wanted = storeWorkers_ > 0 ? storeWorkers_ : std::thread::hardware_concurrency();
  return std::clamp<size_t>(wanted, 1, kMaxStoreWorkers);
}

void CPipeline::FinishTask(TaskPtr task, uint16_t state) {
  task->State = state;
  if (!task->NeedsCompletion()) return;
  queues_->Finished.push(std::move(task));
  finishedEvent_.Set();
}

bool CPipeline::WaitForFinishedTask(uint32_t timeoutMs) {
  // The queue says whether a task waits: CompleteFinishedTasks may leave
  // some behind, and the event may have been set for one it took since.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (!queues_->Finished.empty()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    finishedEvent_.Wait(static_cast<uint32_t>(left.count()));
  }
}

void CPipeline::CompleteFinishedTasks() {
  // A long pass never holds the host's thread for long.
  for (int i = 0; i < kMaxFinishedPerUpdate; ++i) {
    TaskPtr task;
    if (!queues_->Finished.try_pop(task)) break;
    task->OnComplete(context_, true);
  }
}

uint64_t CPipeline::Footprint(uint32_t bytes) const {
  // What fits a receive slab is received into a whole one.
  const uint64_t slab = context_.Buffers.SlabSize();
  return bytes <= slab ? slab : bytes;
}

bool CPipeline::WaitForStoreRoom(uint32_t bytes) {
  const uint64_t footprint = Footprint(bytes);
  for (;;) {
    uint64_t held = storeBacklog_.load();
    // A file larger than the limit still goes, alone. Several download
    // threads may reserve at once: the reservation is one exchange.
    if (held == 0 || held + footprint <= kStoreBacklogLimit) {
      if (storeBacklog_.compare_exchange_weak(held, held + footprint)) return true;
      continue;
    }
    if (Platform::Event::WaitAny({&exitEvent_, &storeRoomEvent_}) == 0) return false;
  }
}

void CPipeline::ReleaseStoreRoom(uint32_t bytes) {
  storeBacklog_ -= Footprint(bytes);
  storeRoomEvent_.Set();
}

bool CPipeline::HaveWorkersEnded() const {
  const bool extrasEnded = std::all_of(extraDownloadThreads_.begin(), extraDownloadThreads_.end(),
                                       [](const auto& thread) { return thread->HasEnded(); });
  return downloadThread_.HasEnded() && extrasEnded && storeThread_.HasEnded();
}

void CPipeline::Stop() {
  exitEvent_.Set();
  taskNowEvent_.Set();
  {
    std::lock_guard<std::mutex> lock(firstStageMutex_);
  }
  firstStageChanged_.notify_all();
  if (downloadThread_.IsStarted()) downloadThread_.Join();
  for (auto& thread : extraDownloadThreads_) {
    if (thread->IsStarted()) thread->Join();
  }
  extraDownloadThreads_.clear();
  // The store workers look at the exit event after every pop; these tasks
  // give each one to pop. A worker holding an end marker waits on the
  // order, which the exit event ends too.
  exitEvent_.Set();
  {
    std::lock_guard<std::mutex> lock(storeOrderMutex_);
  }
  storeOrderChanged_.notify_all();
  std::vector<Platform::Thread*> workers;
  if (storeThread_.IsStarted()) workers.push_back(&storeThread_);
  for (auto& thread : extraStoreThreads_) {
    if (thread->IsStarted()) workers.push_back(thread.get());
  }
  for (size_t i = 0; i < workers.size(); ++i) queues_->Stores.push(std::make_shared<SExistThreadTask>());
  for (Platform::Thread* worker : workers) worker->Join();
  extraStoreThreads_.clear();
}

}  // namespace AssetArchive
