// Client repair: a scan thread queues a check of every installed file; the
// download thread digests each one and fetches those that differ from what
// the server announces; the usual end marker merges them and ends the repair.
#include "CoreBase/AssetArchive/RepairScan.h"

#include <cstring>
#include <string>

#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/Tasks.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/Path.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

namespace {

// Package archives are not checked: they are not installed files.
bool IsPackageArchive(const std::string& name) {
  return name.size() >= 3 && AnsiEqualsNoCase(std::string_view(name).substr(name.size() - 3), ".7z");
}

// Why an installed copy that is not intact differs, for the listing only:
// the verdict itself is the digest's.
SInstalledFault DescribeFault(const std::string& root, const SAssetFileInfo& entry, size_t index) {
  SInstalledFault fault;
  fault.Index = index;
  fault.InstalledSize = Platform::FileSize(root + entry.Name);
  if (fault.InstalledSize < 0 || !Platform::FileExists(root + entry.Name)) {
    fault.Fault = EInstalledFault::Missing;
    fault.InstalledSize = -1;
  } else if (static_cast<uint64_t>(fault.InstalledSize) != entry.FileSize) {
    fault.Fault = EInstalledFault::WrongSize;
  } else {
    fault.Fault = EInstalledFault::Damaged;
  }
  return fault;
}

}  // namespace

bool RepairChecks(const SAssetFileInfo& entry) {
  // Entries not installed as current belong to the update pass.
  return !NeedsFetching(entry) && !IsPackageArchive(entry.Name);
}

bool IsInstalledIntact(const std::string& root, const SAssetFileInfo& entry) {
  // A buffer of this call's own: with several addresses, download threads
  // check files side by side.
  char installed[kMD5TextSize];
  GetFileMD5Text((root + entry.Name).c_str(), installed);
  return std::memcmp(installed, entry.ServerMD5, kDigestFieldSize) == 0;
}

SCheckProgress CountRepairChecks(const CFileList& list) {
  SCheckProgress counts;
  for (const SAssetFileInfo& entry : list.Files()) {
    if (!RepairChecks(entry)) continue;
    ++counts.TotalFiles;
    counts.TotalBytes += entry.FileSize;
  }
  return counts;
}

std::vector<SInstalledFault> CheckInstalledFiles(const CFileList& list, const std::string& root,
                                                 const std::function<void(const SCheckProgress&)>& progress) {
  SCheckProgress counts = CountRepairChecks(list);
  if (progress) progress(counts);
  std::vector<SInstalledFault> faults;
  for (size_t i = 0; i < list.Size(); ++i) {
    const SAssetFileInfo& entry = list.Entry(i);
    if (!RepairChecks(entry)) continue;
    if (!IsInstalledIntact(root, entry)) faults.push_back(DescribeFault(root, entry, i));
    ++counts.DoneFiles;
    counts.DoneBytes += entry.FileSize;
    if (progress) progress(counts);
  }
  return faults;
}

const char* InstalledFaultText(EInstalledFault fault) {
  switch (fault) {
    case EInstalledFault::Missing: return "missing";
    case EInstalledFault::WrongSize: return "wrong size";
    case EInstalledFault::Damaged: return "damaged";
  }
  return "damaged";
}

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
  const SCheckProgress checks = CountRepairChecks(list_);
  progress_.CheckedFiles = 0;
  progress_.CheckedBytes = 0;
  progress_.CheckTotalFiles = checks.TotalFiles;
  progress_.CheckTotalBytes = checks.TotalBytes;
  progress_.OnProgress();
  for (size_t i = 0; i < list_.Size(); ++i) {
    if (exitEvent_->IsSet()) return 1;  // stopped: no end marker
    if (!RepairChecks(list_.Entry(i))) continue;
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
