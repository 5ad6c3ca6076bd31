// Client repair: a scan thread digests every installed file and queues a
// fetch of each one that differs from what the server announces; the
// download thread fetches them; the usual end marker merges them and ends
// the repair.
#include "CoreBase/AssetArchive/RepairScan.h"

#include <algorithm>
#include <string>

#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/InstalledDigests.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/Tasks.h"
#include "CoreBase/Foundation/PathMng.h"
#include "Platform/System/ClientTree.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

namespace {

// Package archives are not checked: they are not installed files.
bool IsPackageArchive(const std::string& name) {
  return name.size() >= 3 && AnsiEqualsNoCase(std::string_view(name).substr(name.size() - 3), ".7z");
}

// Why an installed copy that is not intact differs, for the listing only:
// the verdict itself is the digest's.
SInstalledFault DescribeFault(const Platform::ClientTree& tree, const SAssetFileInfo& entry, size_t index) {
  SInstalledFault fault;
  fault.Index = index;
  // Only a regular file has a size: a link or a FIFO in its place is missing.
  fault.InstalledSize = tree.FileSize(tree.Root() + entry.Name);
  if (fault.InstalledSize < 0) {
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

SCheckProgress CountRepairChecks(const CFileList& list) {
  SCheckProgress counts;
  for (const SAssetFileInfo& entry : list.Files()) {
    if (!RepairChecks(entry)) continue;
    ++counts.TotalFiles;
    counts.TotalBytes += entry.FileSize;
  }
  return counts;
}

std::vector<SInstalledFault> CheckInstalledFiles(const CFileList& list, const Platform::ClientTree& tree,
                                                 const std::function<void(const SCheckProgress&)>& progress) {
  SCheckProgress counts = CountRepairChecks(list);
  if (progress) progress(counts);
  std::vector<SInstalledFault> faults;
  DigestInstalledFiles(list, tree, 0, nullptr, [&](std::span<const SDigestVerdict> verdicts) {
    for (const SDigestVerdict& v : verdicts) {
      const SAssetFileInfo& entry = list.Entry(v.Index);
      if (!v.Intact) faults.push_back(DescribeFault(tree, entry, v.Index));
      ++counts.DoneFiles;
      counts.DoneBytes += entry.FileSize;
      if (progress) progress(counts);
    }
  });
  // The threads judge their spans in no fixed order.
  std::sort(faults.begin(), faults.end(),
            [](const SInstalledFault& a, const SInstalledFault& b) { return a.Index < b.Index; });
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
                         const CFileList& list, const CPathMng& paths, CPipeline& pipeline)
    : reporter_(reporter), progress_(progress), list_(list), paths_(paths), pipeline_(pipeline) {}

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
  // A damaged file is queued for fetching as soon as its digest is final;
  // the fetches run while the other files are still being digested.
  const auto judged = [&](std::span<const SDigestVerdict> verdicts) {
    for (const SDigestVerdict& v : verdicts) {
      const SAssetFileInfo& entry = list_.Entry(v.Index);
      progress_.CheckedFiles += 1;
      progress_.CheckedBytes += entry.FileSize;
      if (!v.Intact) pipeline_.PushTask(MakeFileTask(static_cast<int32_t>(v.Index), true));
      // Spans end out of order: the count never goes back.
      progress_.DoneBytes = std::max<uint32_t>(progress_.DoneBytes, static_cast<uint32_t>(v.Index + 1));
      progress_.OnProgress();
    }
  };
  const auto stopped = [&] { return exitEvent_->IsSet(); };
  if (stopped() || !DigestInstalledFiles(list_, paths_.Tree(), 0, stopped, judged)) {
    return 1;  // stopped: no end marker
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
