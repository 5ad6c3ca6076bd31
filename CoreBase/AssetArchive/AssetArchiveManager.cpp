/*
 * Builds the manager from its parts and forwards the host's and the tasks' calls to them.
 * Callbacks, error texts and the start of a pass go straight to the part that holds the state.
 * ReadAidlt loads the local list, which decides how much the launcher takes from the package
 * folders.
 */
#include "CoreBase/AssetArchive/AssetArchiveManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CoreBase/Foundation/PathMng.h"
#include "Platform/System/Path.h"
#include "Platform/System/Process.h"

namespace AssetArchive {

namespace {

// The process id keeps the names of two running processes apart; two managers in one process get
// the same name.
std::string EventName(const char* prefix) {
  return prefix + std::to_string(Platform::CurrentProcessId());
}

}  // namespace

// Members are built in the order the header declares them, not in this list's order. RangeSource
// must stay declared before ArchiveVerifier, whose constructor calls into it at once.
CAssetArchiveManager::CAssetArchiveManager(const CPathMng& paths)
    : ThreadExitEvent(true, false, EventName("DownloadThreadExit.")),
      Paths(paths),
      RangeSource(Reporter, ThreadExitEvent, Buffers,
                  SStoreSide{[this](uint32_t bytes) { return Workers.WaitForStoreRoom(bytes); },
                             [this](uint32_t bytes) { Workers.ReleaseStoreRoom(bytes); },
                             [this] { return CacheStore.IsDiskFull(); }}),
      ArchiveVerifier(Reporter, ThreadExitEvent, RangeSource),
      Workers(PartsForTasks, Reporter, ThreadExitEvent, StoreWorkerHooks()),
      Repairs(Reporter, *this, FileList, Paths, Workers) {}

// Runs while the members still exist, so the worker threads end before the parts they use are
// destroyed.
CAssetArchiveManager::~CAssetArchiveManager() { Shutdown(); }

void CAssetArchiveManager::SetCallbacks(ProgressCallbackType progress,
                                        FinishedCallbackType finished, ErrorCallbackType error) {
  ProgressCallback = std::move(progress);
  FinishedCallback = std::move(finished);
  Reporter.SetCallback(std::move(error));
}

const std::string& CAssetArchiveManager::RootPath() const { return Paths.RootPath(); }

void CAssetArchiveManager::BeginPass() {
  RangeSource.BeginPass();
  CacheStore.BeginPass();
}

void CAssetArchiveManager::ReportError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Reporter.ReportErrorV(format, args);
  va_end(args);
}

void CAssetArchiveManager::LogAndReport(const SLogSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Reporter.LogAndReportV(site, format, args);
  va_end(args);
}

bool CAssetArchiveManager::ReadAidlt() {
  Platform::File file;
  if (!Paths.Tree().OpenFile(file, RootPath() + kAidltName, Platform::FileAccess::Read,
                             Platform::FileDisposition::OpenExisting, true)) {
    // Reached on any failed open, not only a missing file. Only the launcher goes on without a
    // local list.
    if (IsLauncher) FileList.SetSkipPackageDirFiles(true);
    return false;
  }
  CArchiveIn in(file);
  // A damaged list still counts as read, so the skip flag above is not set for it.
  if (!FileList.ReadLocalList(in)) ASSET_REPORT_ERROR(*this, "本地的文件(%s)坏了,需要重新下载文件列表", kAidltName);
  return true;
}

}  // namespace AssetArchive
