// Client repair: a scan thread queues a check of every installed file; the
// download thread digests each one and fetches those that differ from what
// the server announces; the usual end marker merges them and ends the repair.
#include "CoreBase/AssetArchive/RepairScan.h"

#include <string>

#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/Tasks.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

namespace {

// Package archives are not checked: they are not installed files.
bool IsPackageArchive(const std::string& name) {
  return name.size() >= 3 && AnsiEqualsNoCase(std::string_view(name).substr(name.size() - 3), ".7z");
}

}  // namespace

CRepairScan::CRepairScan(const CReporter& reporter, BatchDownloadInfo& progress,
                         const CFileList& list, CPipeline& pipeline)
    : reporter_(reporter), progress_(progress), list_(list), pipeline_(pipeline) {}

bool CRepairScan::Start() {
  repairing_ = true;
  exitEvent_ = std::make_unique<Platform::Event>(
      true, false, "RepairThreadExit." + std::to_string(Platform::CurrentProcessId()));
  thread_ = std::make_unique<Platform::Thread>();
  if (!thread_->Start([this] { return ScanMain(); }, "AssetRepair")) {
    ASSET_REPORT_ERROR(reporter_, "The repair thread cannot be started");
    Stop();
    return false;
  }
  return true;
}

uint32_t CRepairScan::ScanMain() {
  progress_.TotalBytes = static_cast<uint32_t>(list_.Size());
  progress_.DoneBytes = 0;
  progress_.CurrentFile = -1;
  progress_.CurrentFileBytes = 0;
  progress_.OnProgress();
  for (size_t i = 0; i < list_.Size(); ++i) {
    if (exitEvent_->IsSet()) return 1;  // stopped: no end marker
    const SAssetFileInfo& entry = list_.Entry(i);
    // Entries not installed as current belong to the update pass.
    if (NeedsFetching(entry) || IsPackageArchive(entry.Name)) continue;
    pipeline_.PushTask(MakeFileTask(static_cast<int32_t>(i), true));
    progress_.DoneBytes = static_cast<uint32_t>(i + 1);
    progress_.OnProgress();
  }
  pipeline_.PushTask(MakeEndMarker());
  return 0;
}

void CRepairScan::Stop() {
  if (exitEvent_) exitEvent_->Set();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
  exitEvent_.reset();
  repairing_ = false;
}

}  // namespace AssetArchive
