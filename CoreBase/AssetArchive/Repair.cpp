// Client repair: a scan thread queues a check of every installed file; the
// download thread digests each one and fetches those that differ from what
// the server announces; the usual end marker merges them and ends the repair.
#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

namespace {

// Package archives are not checked: they are not installed files.
bool IsPackageArchive(const std::string& name) {
  return name.size() >= 3 && AnsiEqualsNoCase(std::string_view(name).substr(name.size() - 3), ".7z");
}

}  // namespace

bool CAssetArchiveManager::RepairClient() {
  if (!IsLauncher) {
    ASSET_REPORT_ERROR(*this, "客户端不能进行自修复，这个函数必须由launcher来调用！！");
    return false;
  }
  if (RepairThread) {
    ASSET_REPORT_ERROR(*this, "请等待当前的修复任务结束！！");
    return false;
  }
  // Without the worker threads no check would run and the repair never end.
  if (!Initialized) {
    ASSET_REPORT_ERROR(*this, "The downloader is not running; the client cannot be repaired now");
    return false;
  }
  Repairing = true;
  // A repair is a pass of its own; the archive's validator stays the one
  // the list was checked against.
  ArchiveChanged = false;
  // Nothing is counted as waiting to be stored: a repair learns what it
  // fetches only as it checks.
  CacheStore.BeginPass();
  RepairExitEvent = std::make_unique<Platform::Event>(
      true, false, "RepairThreadExit." + std::to_string(Platform::CurrentProcessId()));
  RepairThread = std::make_unique<Platform::Thread>();
  if (!RepairThread->Start([this] { return RepairThreadMain(); }, "AssetRepair")) {
    ASSET_REPORT_ERROR(*this, "The repair thread cannot be started");
    StopRepair();
    return false;
  }
  return true;
}

uint32_t CAssetArchiveManager::RepairThreadMain() {
  TotalBytes = static_cast<uint32_t>(Files.size());
  DoneBytes = 0;
  CurrentFile = -1;
  CurrentFileBytes = 0;
  OnProgress();
  for (size_t i = 0; i < Files.size(); ++i) {
    if (RepairExitEvent->IsSet()) return 1;  // stopped: no end marker
    const SAssetFileInfo& entry = Files[i];
    // Entries not installed as current belong to the update pass.
    if (NeedsFetching(entry) || IsPackageArchive(entry.Name)) continue;
    PushTask(MakeFileTask(static_cast<int32_t>(i), true));
    DoneBytes = static_cast<uint32_t>(i + 1);
    OnProgress();
  }
  PushTask(MakeEndMarker());
  return 0;
}

void CAssetArchiveManager::StopRepair() {
  if (RepairExitEvent) RepairExitEvent->Set();
  if (RepairThread) {
    RepairThread->Join();
    RepairThread.reset();
  }
  RepairExitEvent.reset();
  Repairing = false;
}

}  // namespace AssetArchive
