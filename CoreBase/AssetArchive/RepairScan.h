#pragma once
// The repair scan: a thread of its own digests every installed file a repair
// checks (with helper threads, InstalledDigests.h), queues a file task
// marked Repair on the pipeline for each one that differs from what the
// server announces, as soon as its digest is final, and then the end marker,
// whose completion merges what was fetched and ends the repair. The download
// thread fetches the damaged files meanwhile.
//
// Who calls it, on which thread:
// - The host's thread starts it (the manager's RepairClient, after its own
//   refusals) and stops it (StopRepair, from the end of the repair pass or
//   from Shutdown). The scan stops its thread itself; no one else joins it;
//   the scan's thread joins its helpers before it ends.
// - The scan's thread and its helpers only read the list and the installed
//   files, push tasks onto the pipeline's task queue and write the progress
//   counters of the manager's batch (shared with the download thread, which
//   moves the current file), raising the progress callback - one at a time,
//   under the digests' lock, on whichever of them judged the file.
// - IsRunning is read by the download thread (a repair's fetches leave
//   DoneBytes alone) and by the host's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"

class CPathMng;
namespace Platform {
class ClientTree;
}

namespace AssetArchive {

class CFileList;
class CPipeline;

// The two questions of a repair, shared by the repair (its scan and its
// file tasks) and the read-only check, so that a check reports exactly what a
// repair would fetch.
// - The repair checks this entry: it is installed as current and is not a
//   package archive.
bool RepairChecks(const SAssetFileInfo& entry);
// - Whether the installed copy has the digest the server announces is
//   asked of DigestInstalledFiles (InstalledDigests.h), for all at once.

// What a check found wrong with one installed file.
enum class EInstalledFault { Missing, WrongSize, Damaged };
struct SInstalledFault {
  size_t Index = 0;            // the entry's index in the list
  EInstalledFault Fault = EInstalledFault::Damaged;
  int64_t InstalledSize = -1;  // bytes on disk, -1 when missing
};
// How far a check has come: files and their (listed) bytes.
struct SCheckProgress {
  uint64_t DoneFiles = 0, TotalFiles = 0;
  uint64_t DoneBytes = 0, TotalBytes = 0;
};

// The files a repair of `list` checks and their listed bytes (Done* zero).
SCheckProgress CountRepairChecks(const CFileList& list);
// The repair's scan without the repair: digests every file a repair would
// check, as the scan does (on the calling thread and its helpers), and
// returns those a repair would fetch, in list order. Reads only; writes
// nothing and fetches nothing. `progress` (optional) is called after each
// file, one call at a time, on the calling thread or a helper.
std::vector<SInstalledFault> CheckInstalledFiles(const CFileList& list, const Platform::ClientTree& tree,
                                                 const std::function<void(const SCheckProgress&)>& progress);
// The text of a fault as the check lists it ("missing", "wrong size", "damaged").
const char* InstalledFaultText(EInstalledFault fault);

class CRepairScan {
 public:
  // `progress` takes the scan's counters, `list` is the list it walks,
  // `paths` names the client folder (read when a scan starts) and
  // `pipeline` takes its tasks; all must outlive the scan.
  CRepairScan(const CReporter& reporter, BatchDownloadInfo& progress, const CFileList& list,
              const CPathMng& paths, CPipeline& pipeline);
  ~CRepairScan() { Stop(); }
  CRepairScan(const CRepairScan&) = delete;
  CRepairScan& operator=(const CRepairScan&) = delete;

  // Host's thread: marks a repair running and starts the scan; false,
  // reported and with nothing left running, when its thread cannot start.
  bool Start();
  // Host's thread: ends a running scan at its next entry, releases its
  // thread and marks the repair ended.
  void Stop();
  // A repair runs: from Start until Stop, also after the scan has ended.
  bool IsRunning() const { return repairing_; }
  // The scan's thread is held (until Stop), also once it has ended: a new
  // repair must wait for the running one's end marker.
  bool HasThread() const { return thread_ != nullptr; }
  // True once the scan's thread has returned (or none is held).
  bool HasScanEnded() const { return !thread_ || thread_->HasEnded(); }
  // True once Stop has asked the scan to end (its thread may read it).
  bool IsStopRequested() const { return exitEvent_ && exitEvent_->IsSet(); }

 private:
  uint32_t ScanMain();

  // Set at construction.
  const CReporter& reporter_;
  BatchDownloadInfo& progress_;
  const CFileList& list_;
  const CPathMng& paths_;
  CPipeline& pipeline_;
  // Read by the download thread (progress) and written by the host's thread.
  std::atomic<bool> repairing_{false};
  // Exist from Start until Stop; created, set and released by the host's
  // thread, read by the scan's thread while it runs.
  std::unique_ptr<Platform::Thread> thread_;
  std::unique_ptr<Platform::Event> exitEvent_;  // manual reset
};

}  // namespace AssetArchive
