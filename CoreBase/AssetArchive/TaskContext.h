#pragma once
// What a task's stages work with: the downloader's parts, and the steps of a
// pass that join several of them. The manager builds one context over the
// parts it owns and the pipeline hands it to every stage, so a task reaches
// exactly these and nothing else of the manager. Which thread may use what
// of a part is stated in that part's header; the steps below say theirs.
#include <string>

namespace AssetArchive {

class BatchDownloadInfo;
class CArchiveVerifier;
class CBufferPool;
class CCacheStore;
class CFileList;
class CPipeline;
class CRangeSource;
class CRepairScan;
class CReporter;

// The steps of an update pass that are more than one part's (the manager's).
class IPassSteps {
 public:
  virtual ~IPassSteps() = default;
  // Download thread, as a pass begins: the source and the store forget the
  // last pass (validator, archive change, full disk, bytes to store).
  virtual void BeginPass() = 0;
  // Download thread: queues a file task for every first-package entry that
  // needs fetching, then the end marker.
  virtual void QueueFileTasks() = 0;
  // Download thread, after the list was replaced: writes the local list.
  virtual bool SaveAidlt() = 0;
  // Host's thread: the pass stopped without its end marker (reported).
  virtual void OnPassStopped() = 0;
  // Host's thread: the end marker came through; merges, ends a repair and
  // tells the host.
  virtual void EndPass(bool success) = 0;
  // The client folder (set before Init, read-only afterwards).
  virtual const std::string& RootPath() const = 0;
};

struct STaskContext {
  CFileList& List;
  CRangeSource& Source;
  CArchiveVerifier& Verifier;
  CCacheStore& Store;
  CPipeline& Pipeline;
  const CRepairScan& Repair;
  // The receive slabs (a file larger than one travels in pieces).
  const CBufferPool& Buffers;
  // The pass's progress counters (atomics; BatchDownloadInfo.h).
  BatchDownloadInfo& Progress;
  IPassSteps& Pass;
  // What the parts report through (a stage may hold back a part's reports).
  const CReporter& Reporter;
};

}  // namespace AssetArchive
