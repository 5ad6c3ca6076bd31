// The manager's face of a client repair: when one may start, and what a
// repair resets of the pass before the scan (RepairScan.h) begins.
#include "CoreBase/AssetArchive/AssetArchiveManager.h"

namespace AssetArchive {

bool CAssetArchiveManager::RepairClient() {
  if (!IsLauncher) {
    ASSET_REPORT_ERROR(*this, "客户端不能进行自修复，这个函数必须由launcher来调用！！");
    return false;
  }
  if (Repairs.HasThread()) {
    ASSET_REPORT_ERROR(*this, "请等待当前的修复任务结束！！");
    return false;
  }
  // Without the worker threads no check would run and the repair never end.
  if (!Initialized) {
    ASSET_REPORT_ERROR(*this, "The downloader is not running; the client cannot be repaired now");
    return false;
  }
  // A repair is a pass of its own; the archive's validator stays the one
  // the list was checked against.
  RangeSource.ClearArchiveChanged();
  // Nothing is counted as waiting to be stored: a repair learns what it
  // fetches only as it checks.
  CacheStore.BeginPass();
  return Repairs.Start();
}

void CAssetArchiveManager::StopRepair() { Repairs.Stop(); }

}  // namespace AssetArchive
