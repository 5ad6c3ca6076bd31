// The downloader's life: Init starts the download thread and the store workers,
// the host pumps finished tasks through Update, Shutdown stops them all.
#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

namespace {

// Fetched bytes the download thread may hold ahead of the store workers.
// They decode far slower than loopback delivers; without a bound a whole
// archive would pile up in memory. The bound is large enough for a big
// compressed file to be received whole while one worker decodes it: with a
// smaller one the download thread waits on that worker and the others
// run out of files.
constexpr uint64_t kStoreBacklogLimit = 48ull << 20;

}  // namespace

bool CAssetArchiveManager::Init(const std::string& url, bool isLauncher) {
  // Once only: the workers of a running manager are not started again.
  if (Initialized || DownloadThread.IsStarted()) return false;
  Url = url;
  IsLauncher = isLauncher;
  if (std::string why; !ParseUrl(url, why)) {
    LOG_ERROR("DownloadURL \"%s\" cannot be used: %s", url.c_str(), why.c_str());
    ASSET_REPORT_ERROR(*this, "解析Http地址失败(%s)", url.c_str());
    return false;
  }
  DoneBytes = 0;
  TotalBytes = 0;
  CurrentFile = -1;
  CurrentFileBytes = 0;
  MeasuredRate = -1;
  const std::string root = RootPath();
  if (root.empty()) {
    ASSET_REPORT_ERROR(*this, "The client folder is not set; nothing can be installed");
    return false;
  }
  if (!Platform::DirectoryExists(root)) CCacheStore::CreateDirectoryTree(root);
  if (!ReadAidlt() && !IsLauncher) {
    ASSET_REPORT_ERROR(*this,
                       "严重的错误,在客户端中竟然读取不到 AssetArchive.aidlt 文件,它应该在Launcher启动时已经下载过了.");
    return false;
  }
  MergeAidlt();
  // A list whose writing was cut off never replaced the real one; its
  // remains would otherwise stay until the next list is written.
  Platform::RemoveFile(root + kAidltName + kTempSuffix);
  if (IsLauncher && !SignatureRequired()) {
    LOG_WARNING("The resource archive %s is not authenticated: no archive public key is configured "
                "(Launcher.cfg [Launcher] ArchivePublicKey), so its header and file list are taken "
                "without a signature check",
                Url.c_str());
  }
  CacheStore.AllocateDecodeBuffer();
  if (!StartWorkers()) return false;
  if (IsLauncher) PushTask(std::make_shared<SArchiveHeaderTask>());
  Initialized = true;
  return true;
}

bool CAssetArchiveManager::StartWorkers() {
  bool started = CacheStore.StartJournal() && DownloadThread.Start([this] { return DownloadThreadMain(); }, "AssetDownload") &&
                 StoreThread.Start([this] { return StoreThreadMain(0); }, "AssetStore");
  for (size_t worker = 1; started && worker < StoreWorkerCount(); ++worker) {
    auto thread = std::make_unique<Platform::Thread>();
    started = thread->Start([this, worker] { return StoreThreadMain(worker); }, "AssetStore");
    ExtraStoreThreads.push_back(std::move(thread));
  }
  if (started) return true;
  ASSET_REPORT_ERROR(*this, "The download threads cannot be started");
  StopWorkers();
  return false;
}

void CAssetArchiveManager::PushTask(TaskPtr task) {
  TaskQueue.push(std::move(task));
  TaskNowEvent.Set();
}

uint32_t CAssetArchiveManager::DownloadThreadMain() {
  for (;;) {
    if (!TaskNowEvent.Wait()) return 1;
    // Pushes made while this thread works collapse into one wake-up; the
    // queue is emptied before the next wait.
    TaskPtr task;
    while (!ThreadExitEvent.IsSet() && TaskQueue.try_pop(task)) {
      RunFirstStage(std::move(task));
    }
    if (ThreadExitEvent.IsSet()) return 0;
  }
}

void CAssetArchiveManager::RunFirstStage(TaskPtr task) {
  task->State = TASK_STATE_QUEUED;
  switch (task->Execute(*this)) {
    case TASK_FINISHED:
      FinishTask(std::move(task), TASK_STATE_FAILED);
      break;
    case TASK_STORE:
      QueueStore(std::move(task));
      break;
    case TASK_REQUEUE:
      TaskQueue.push(std::move(task));
      break;
    default:
      break;
  }
}

void CAssetArchiveManager::QueueStore(TaskPtr task) {
  task->State = TASK_STATE_STORING;
  std::lock_guard<std::mutex> lock(StoreOrderMutex);
  task->StoreOrder = StoresQueued++;
  StoresInFlight.insert(task->StoreOrder);
  StoreQueue.push(std::move(task));
}

uint32_t CAssetArchiveManager::StoreThreadMain(size_t worker) {
  // Without a decode buffer of its own this worker stays out; the others store.
  const CCacheStore::CWorkerBuffer decodeBuffer(worker);
  if (!decodeBuffer.Ready()) return 1;
  for (;;) {
    TaskPtr task;
    StoreQueue.pop(task);
    if (ThreadExitEvent.IsSet()) return 0;
    RunStoreStage(std::move(task));
  }
}

void CAssetArchiveManager::RunStoreStage(TaskPtr task) {
  const bool inOrder = task->StoresInOrder();
  if (inOrder && !WaitForEarlierStores(task->StoreOrder)) return;
  const int result = task->Store(*this);
  // Every file of the pass is in the cache; its records are written (after
  // the sync that covers the files) and the journal closed before the merge
  // that follows the marker reads it.
  if (inOrder) {
    CacheStore.Journal().CloseFile();
    Buffers->ReleaseLarge();
  }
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

bool CAssetArchiveManager::WaitForEarlierStores(uint64_t order) {
  // Which tasks are done matters, not how many: one queued later may end
  // before one queued earlier.
  auto earlierDone = [&] { return StoresInFlight.empty() || *StoresInFlight.begin() >= order; };
  std::unique_lock<std::mutex> lock(StoreOrderMutex);
  StoreOrderChanged.wait(lock, [&] { return earlierDone() || ThreadExitEvent.IsSet(); });
  return earlierDone();
}

void CAssetArchiveManager::CountStored(uint64_t order) {
  {
    std::lock_guard<std::mutex> lock(StoreOrderMutex);
    StoresInFlight.erase(order);
  }
  StoreOrderChanged.notify_all();
}

size_t CAssetArchiveManager::StoreWorkerCount() const {
  const size_t wanted = StoreWorkers > 0 ? StoreWorkers : std::thread::hardware_concurrency();
  return std::clamp<size_t>(wanted, 1, kMaxStoreWorkers);
}

void CAssetArchiveManager::FinishTask(TaskPtr task, uint16_t state) {
  task->State = state;
  if (task->NeedsCompletion()) FinishedQueue.push(std::move(task));
}

bool CAssetArchiveManager::WaitForStoreRoom(uint32_t bytes) {
  for (;;) {
    const uint64_t held = StoreBacklog.load();
    // A file larger than the limit still goes, alone.
    if (held == 0 || held + bytes <= kStoreBacklogLimit) {
      StoreBacklog += bytes;
      return true;
    }
    if (Platform::Event::WaitAny({&ThreadExitEvent, &StoreRoomEvent}) == 0) return false;
  }
}

void CAssetArchiveManager::ReleaseStoreRoom(uint32_t bytes) {
  StoreBacklog -= bytes;
  StoreRoomEvent.Set();
}

void CAssetArchiveManager::Update(float elapsedSeconds) {
  UpdateBudget(elapsedSeconds);
  // A long pass never holds the host's thread for long.
  for (int i = 0; i < kMaxFinishedPerUpdate; ++i) {
    TaskPtr task;
    if (!FinishedQueue.try_pop(task)) break;
    task->OnComplete(*this, true);
  }
}

void CAssetArchiveManager::QueueFileTasks() {
  TotalBytes = 0;
  DoneBytes = 0;
  CurrentFile = -1;
  CurrentFileBytes = 0;
  // The store counts the bytes still to store from zero: the pass's
  // BeginPass cleared them.
  const size_t firstPackage = std::min<size_t>(Counts.FirstPackageCount, Files.size());
  std::shared_ptr<SArchiveFileTask> run;
  uint64_t runEnd = 0;  // archive offset just past the run
  uint64_t runBytes = 0;
  for (size_t i = 0; i < firstPackage; ++i) {
    const SAssetFileInfo& entry = Files[i];
    const bool wanted = NeedsFetching(entry) && !(SkipPackageDirFiles && IsInPackageDir(entry.Name));
    if (!wanted) {
      if (run) PushTask(std::move(run));
      continue;
    }
    TotalBytes += entry.PackedSize;
    CacheStore.AddBytesToStore(entry.FileSize);  // before its task is pushed, and stored
    // The next entry joins the run when its bytes follow the run's directly.
    if (run && entry.Offset == runEnd && runBytes + entry.PackedSize <= MaxRangeBytes) {
      ++run->FileCount;
    } else {
      if (run) PushTask(std::move(run));
      run = std::static_pointer_cast<SArchiveFileTask>(MakeFileTask(static_cast<int32_t>(i), false));
      runBytes = 0;
    }
    runEnd = uint64_t{entry.Offset} + entry.PackedSize;
    runBytes += entry.PackedSize;
  }
  if (run) PushTask(std::move(run));
  PushTask(MakeEndMarker());
  OnProgress();
}

TaskPtr CAssetArchiveManager::MakeFileTask(int32_t index, bool repair) {
  auto task = std::make_shared<SArchiveFileTask>();
  task->FileIndex = index;
  task->State = TASK_STATE_QUEUED;
  task->Priority = kFileTaskPriority;
  task->Repair = repair;
  return task;
}

TaskPtr CAssetArchiveManager::MakeEndMarker() {
  auto task = std::make_shared<SFirstPackageAllDownTask>();
  task->State = TASK_STATE_QUEUED;
  task->Priority = kEndMarkerPriority;
  return task;
}

void CAssetArchiveManager::OnFinished(bool success) {
  if (IsLauncher) {
    // A pass that stopped early (the archive changed, the disk is full)
    // stored only files that matched their digests: they are merged all the
    // same, which also frees the space of the copies they replace.
    if (!MergeAidlt()) success = false;
    if (Repairing) StopRepair();
  }
  if (FinishedCallback) FinishedCallback(success);
}

void CAssetArchiveManager::OnPassStopped() { PassStopped = true; }

int32_t CAssetArchiveManager::GetMeasuredRate() const { return IsLauncher ? MeasuredRate.load() : -1; }

void CAssetArchiveManager::StopWorkers() {
  ThreadExitEvent.Set();
  TaskNowEvent.Set();
  if (DownloadThread.IsStarted()) DownloadThread.Join();
  // The store workers look at the exit event after every pop; these tasks
  // give each one to pop. A worker holding an end marker waits on the
  // order, which the exit event ends too.
  ThreadExitEvent.Set();
  {
    std::lock_guard<std::mutex> lock(StoreOrderMutex);
  }
  StoreOrderChanged.notify_all();
  std::vector<Platform::Thread*> workers;
  if (StoreThread.IsStarted()) workers.push_back(&StoreThread);
  for (auto& thread : ExtraStoreThreads) {
    if (thread->IsStarted()) workers.push_back(thread.get());
  }
  for (size_t i = 0; i < workers.size(); ++i) StoreQueue.push(std::make_shared<SExistThreadTask>());
  for (Platform::Thread* worker : workers) worker->Join();
  ExtraStoreThreads.clear();
  // Files stored before the stop are journaled (one sync), so that the next
  // start merges them instead of fetching them again.
  CacheStore.StopJournal();
}

void CAssetArchiveManager::Shutdown() {
  if (Repairing) StopRepair();
  StopWorkers();
  Connection.reset();
}

}  // namespace AssetArchive
