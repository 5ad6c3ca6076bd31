#pragma once
// Progress and completion of a batch of files. The counters are changed by
// the worker threads (download, repair) with atomic operations and read
// without a lock by the host's thread; the callbacks are set by the host
// while no worker runs and called on the threads named at each operation.
#include <atomic>
#include <cstdint>
#include <functional>

#include "CoreBase/Foundation/ProgressLine.h"

namespace AssetArchive {

class BatchDownloadInfo {
 public:
  using ProgressCallbackType =
      std::function<void(uint64_t done, uint64_t total, int32_t currentFile, uint64_t currentFileBytes)>;
  using FinishedCallbackType = std::function<void(bool success)>;

  BatchDownloadInfo() = default;
  virtual ~BatchDownloadInfo() = default;
  BatchDownloadInfo(const BatchDownloadInfo&) = delete;
  BatchDownloadInfo& operator=(const BatchDownloadInfo&) = delete;

  // Hands the counters as they are now to the progress callback, on the
  // calling thread.
  virtual void OnProgress();
  // Marks the batch finished and tells the finished callback.
  virtual void OnFinished(bool success);
  // A repair's checks as a progress line shows them (any thread).
  SProgressFigures CheckFigures() const { return {CheckedBytes, CheckTotalBytes, CheckedFiles, CheckTotalFiles}; }

  std::atomic<bool> Finished{false};
  // 64-bit: a client passes 4 GiB.
  std::atomic<uint64_t> DoneBytes{0};
  std::atomic<uint64_t> TotalBytes{0};
  std::atomic<int32_t> CurrentFile{-1};
  std::atomic<uint64_t> CurrentFileBytes{0};
  // A repair's checks: what its scan will have checked (set when the scan
  // starts, by the repair thread) and what it has checked so far (the scan's
  // threads, one at a time), in files and their listed bytes. Nothing else
  // touches them.
  std::atomic<uint64_t> CheckTotalFiles{0}, CheckTotalBytes{0};
  std::atomic<uint64_t> CheckedFiles{0}, CheckedBytes{0};
  ProgressCallbackType ProgressCallback;
  FinishedCallbackType FinishedCallback;
};

}  // namespace AssetArchive
