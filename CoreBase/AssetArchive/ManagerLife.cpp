// The downloader's life: Init starts the download thread and the store workers,
// the host pumps finished tasks through Update, Shutdown stops them all.
#include <algorithm>
#include <cstring>
#include <new>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/PathMng.h"
#include "Platform/System/Path.h"

namespace AssetArchive {

bool CAssetArchiveManager::Init(const std::string& url, bool isLauncher) {
  // Once only: the workers of a running manager are not started again.
  if (Initialized || Workers.IsStarted()) return false;
  IsLauncher = isLauncher;
  RangeSource.SetPolicy(isLauncher ? SFetchPolicy::Launcher() : SFetchPolicy::GameClient());
  if (std::string why; !RangeSource.ParseUrl(url, why)) {
    LOG_ERROR("DownloadURL \"%s\" cannot be used: %s", url.c_str(), why.c_str());
    ASSET_REPORT_ERROR(*this, "解析Http地址失败(%s)", url.c_str());
    return false;
  }
  DoneBytes = 0;
  TotalBytes = 0;
  CurrentFile = -1;
  CurrentFileBytes = 0;
  RangeSource.ResetMeasuredRate();
  const std::string root = RootPath();
  if (root.empty()) {
    ASSET_REPORT_ERROR(*this, "The client folder is not set; nothing can be installed");
    return false;
  }
  // The root itself may be reached through links (a player's games folder
  // may be one); everything below it is resolved beneath it.
  if (!Platform::DirectoryExists(root)) Platform::CreateDirectories(root);
  // Before anything is merged or fetched: a folder that cannot be written
  // is said once, with the system's reason, not after the whole client was
  // downloaded, file by file.
  if (!LockFolder(root)) return false;
  if (std::string why; !Paths.OpenTree(why)) {
    ASSET_REPORT_ERROR(*this, "Nothing can be installed: %s", why.c_str());
    return false;
  }
  if (!ReadAidlt() && !IsLauncher) {
    ASSET_REPORT_ERROR(*this,
                       "严重的错误,在客户端中竟然读取不到 AssetArchive.aidlt 文件,它应该在Launcher启动时已经下载过了.");
    return false;
  }
  MergeAidlt();
  // A list whose writing was cut off never replaced the real one; its
  // remains would otherwise stay until the next list is written.
  Paths.Tree().RemoveFile(root + kAidltName + kTempSuffix);
  if (IsLauncher && !SignatureRequired()) {
    LOG_WARNING("The resource archive %s is not authenticated: no archive public key is configured "
                "(Launcher.cfg [Launcher] ArchivePublicKey), so its header and file list are taken "
                "without a signature check",
                RangeSource.Url().c_str());
  }
  CacheStore.AllocateDecodeBuffer();
  // Each address of the archive (mirrors) gets a download thread of its own.
  Workers.SetDownloadThreads(RangeSource.AddressCount());
  if (!StartWorkers()) return false;
  if (IsLauncher) Workers.PushTask(std::make_shared<SArchiveHeaderTask>());
  Initialized = true;
  return true;
}

bool CAssetArchiveManager::LockFolder(const std::string& root) {
  const std::string shown = Platform::ToNativePath(root);
  std::string why;
  if (!Platform::FolderIsWritable(root, why) || !FolderLock.CreateForFolder(root)) {
    if (why.empty()) why = FolderLock.Error();
    ASSET_REPORT_ERROR(*this, "The client folder %s cannot be written (%s); nothing is installed", shown.c_str(),
                       why.c_str());
    return false;
  }
  if (FolderLock.AlreadyExists()) {
    FolderLock.Close();
    FolderBusy = true;
    ASSET_REPORT_ERROR(*this,
                       "Another updater (a launcher or vantor-sync) is working on the client folder %s; "
                       "this one leaves the folder to it",
                       shown.c_str());
    return false;
  }
  return true;
}

bool CAssetArchiveManager::StartWorkers() {
  if (!CacheStore.StartJournal()) {
    ASSET_REPORT_ERROR(*this, "The download threads cannot be started");
    StopWorkers();
    return false;
  }
  if (Workers.Start()) return true;  // reported when not
  StopWorkers();
  return false;
}

SStoreWorkerHooks CAssetArchiveManager::StoreWorkerHooks() {
  SStoreWorkerHooks hooks;
  // Made on the worker's own thread, which it binds to the buffer until the
  // worker ends.
  hooks.PrepareExtraWorker = []() -> std::shared_ptr<void> {
    auto buffer = std::make_shared<CCacheStore::CWorkerBuffer>(1);
    if (!buffer->Ready()) return nullptr;
    return buffer;
  };
  // Every file of the pass is in the cache; its records are written (after
  // the sync that covers the files) and the journal closed before the merge
  // that follows the marker reads it.
  hooks.AfterOrderedStore = [this] {
    CacheStore.Journal().CloseFile();
    Buffers->ReleaseLarge();
  };
  return hooks;
}

void CAssetArchiveManager::Update(float elapsedSeconds) {
  RangeSource.UpdateBudget(elapsedSeconds);
  Workers.CompleteFinishedTasks();
}

void CAssetArchiveManager::QueueFileTasks() {
  TotalBytes = 0;
  DoneBytes = 0;
  CurrentFile = -1;
  CurrentFileBytes = 0;
  // The store counts the bytes still to store from zero: the pass's
  // BeginPass cleared them.
  const size_t firstPackage = FileList.FirstPackageEnd();
  std::shared_ptr<SArchiveFileTask> run;
  uint64_t runEnd = 0;  // archive offset just past the run
  uint64_t runBytes = 0;
  for (size_t i = 0; i < firstPackage; ++i) {
    const SAssetFileInfo& entry = FileList.Entry(i);
    const bool wanted = FileList.UpdatePassWants(entry);
    if (!wanted) {
      if (run) Workers.PushTask(std::move(run));
      continue;
    }
    TotalBytes += entry.PackedSize;
    CacheStore.AddBytesToStore(entry.FileSize);  // before its task is pushed, and stored
    // The next entry joins the run when its bytes follow the run's directly
    // and the range stays within its bound. The sizes are the list's: the
    // sums are checked, so that no run can wrap to a small range.
    const uint64_t maxRange = RangeSource.MaxRangeBytes();
    if (run && entry.Offset == runEnd && runBytes <= maxRange && entry.PackedSize <= maxRange - runBytes) {
      ++run->FileCount;
    } else {
      if (run) Workers.PushTask(std::move(run));
      run = std::static_pointer_cast<SArchiveFileTask>(MakeFileTask(static_cast<int32_t>(i), false));
      runBytes = 0;
    }
    runBytes += entry.PackedSize;  // from zero, or within the bound: no wrap
    if (!EntryEnd(entry, runEnd)) Workers.PushTask(std::move(run));  // nothing can follow it
  }
  if (run) Workers.PushTask(std::move(run));
  Workers.PushTask(MakeEndMarker());
  OnProgress();
}

void CAssetArchiveManager::OnFinished(bool success) {
  if (IsLauncher) {
    // A pass that stopped early (the archive changed, the disk is full)
    // stored only files that matched their digests: they are merged all the
    // same, which also frees the space of the copies they replace.
    if (!MergeAidlt()) success = false;
    if (Repairs.IsRunning()) StopRepair();
  }
  if (FinishedCallback) FinishedCallback(success);
}

void CAssetArchiveManager::OnPassStopped() { PassStopped = true; }

int32_t CAssetArchiveManager::GetMeasuredRate() const { return IsLauncher ? RangeSource.MeasuredRate() : -1; }

void CAssetArchiveManager::StopWorkers() {
  Workers.Stop();
  // Files stored before the stop are journaled (one sync), so that the next
  // start merges them instead of fetching them again.
  CacheStore.StopJournal();
}

void CAssetArchiveManager::Shutdown() {
  if (Repairs.IsRunning()) StopRepair();
  StopWorkers();
  RangeSource.Close();
  FolderLock.Close();  // nothing of this manager writes the folder any more
}

}  // namespace AssetArchive
