// The stages of the downloader's tasks.
#include "CoreBase/AssetArchive/Tasks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Source/MD5Checksum.h"

namespace AssetArchive {

int SAssetTaskBase::Store(CAssetArchiveManager&) { return TASK_DROP; }

void SAssetTaskBase::OnComplete(CAssetArchiveManager&, bool) {}

int SAssetTaskBase::SpeedClass() const {
  if (Priority < 30000) return 0;
  return Priority < 60000 ? 1 : 2;
}

int SArchiveHeaderTask::Execute(CAssetArchiveManager& manager) {
  const SharedBuffer bytes = manager.GetFileByHttp("ArchiveHeader", 0, kArchiveHeaderSize, 0, nullptr);
  if (!bytes) return TASK_FINISHED;
  if (std::memcmp(bytes->Data(), &manager.Header, kArchiveHeaderSize) == 0) {
    // The list is current; queue whatever an earlier run left unfinished.
    manager.QueueFileTasks();
    return TASK_STORE;
  }
  std::memcpy(&manager.Header, bytes->Data(), kArchiveHeaderSize);
  manager.PushTask(std::make_shared<SAssetArchiveAidlt>());
  return TASK_DROP;
}

void SArchiveHeaderTask::OnComplete(CAssetArchiveManager& manager, bool) { manager.OnPassStopped(); }

int SAssetArchiveAidlt::Execute(CAssetArchiveManager& manager) {
  using Clock = std::chrono::steady_clock;
  const SArchiveHeader& header = manager.Header;
  const Clock::time_point start = Clock::now();
  const SharedBuffer list =
      manager.GetFileByHttp(kAidltName, header.ListOffset, header.ListPackedSize, 0, nullptr);
  if (!list) return TASK_FINISHED;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const double rate = ms > 0 ? header.ListPackedSize / (static_cast<double>(ms) / 1000.0) : 0.0;
  manager.MeasuredRate = static_cast<int32_t>(std::min(rate, double{INT32_MAX}));
  if (!manager.UpdateFilesInPackageInfo(list->Data(), list->Size())) return TASK_FINISHED;
  manager.SaveAidlt();
  manager.QueueFileTasks();
  return TASK_DROP;
}

void SAssetArchiveAidlt::OnComplete(CAssetArchiveManager& manager, bool) { manager.OnPassStopped(); }

int SArchiveFileTask::Execute(CAssetArchiveManager& manager) {
  if (FileIndex < 0 || static_cast<size_t>(FileIndex) >= manager.Files.size()) return TASK_DROP;
  SAssetFileInfo& entry = manager.Files[static_cast<size_t>(FileIndex)];
  if (IsBusy(entry)) return TASK_DROP;  // another task has the file
  if (Repair) {
    if (std::memcmp(GetClientFileMD5(entry.Name.c_str()), entry.ServerMD5, kDigestFieldSize) == 0) {
      return TASK_DROP;  // the installed copy is intact
    }
  } else if (!NeedsFetching(entry)) {
    return TASK_DROP;
  }
  BatchDownloadInfo* target = manager.FindBatch(BatchId);
  if (BatchId != -1 && target == nullptr) return TASK_DROP;
  if (target != nullptr && target->HasError && target->AbortOnError) return TASK_DROP;
  if (target != nullptr) {
    target->CurrentFile = FileIndex;
    target->CurrentFileBytes = 0;
    target->OnProgress();
  }
  // Fetched bytes wait in memory until the store thread has written them;
  // the wait keeps that backlog small.
  if (!manager.WaitForStoreRoom(entry.PackedSize)) return TASK_DROP;
  SetBusy(entry, true);
  Buffer = manager.GetFileByHttp(entry.Name.c_str(), entry.Offset, entry.PackedSize, SpeedClass(),
                                 target);
  if (!Buffer) {
    manager.ReleaseStoreRoom(entry.PackedSize);
    if (BatchId != -1 && target != nullptr) target->HasError = true;
    SetBusy(entry, false);
    return TASK_FINISHED;
  }
  if (target != nullptr) {
    if (!manager.Repairing) target->DoneBytes += entry.PackedSize;
    target->CurrentFile = -1;
    target->CurrentFileBytes = 0;
    target->OnProgress();
  }
  return TASK_STORE;  // Busy stays set until the store stage clears it
}

int SArchiveFileTask::Store(CAssetArchiveManager& manager) {
  const bool stored = manager.InflateAndSaveFile(FileIndex, Buffer);
  const uint32_t held = Buffer ? static_cast<uint32_t>(Buffer->Size()) : 0;
  Buffer.reset();  // a finished task waiting for Update holds no file data
  manager.ReleaseStoreRoom(held);
  return stored ? TASK_STORE : TASK_FINISHED;
}

int SFirstPackageAllDownTask::Execute(CAssetArchiveManager&) { return TASK_STORE; }

int SFirstPackageAllDownTask::Store(CAssetArchiveManager&) { return TASK_STORE; }

void SFirstPackageAllDownTask::OnComplete(CAssetArchiveManager& manager, bool success) {
  if (BatchId == -1) {
    manager.OnFinished(success);
    return;
  }
  manager.FinishBatch(BatchId, success);
}

int SExistThreadTask::Execute(CAssetArchiveManager&) { return TASK_DROP; }

}  // namespace AssetArchive
