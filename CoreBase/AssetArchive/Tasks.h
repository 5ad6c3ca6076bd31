#pragma once
// The work items of the resource downloader. A task passes through up to
// three stages, each on its own thread:
//   Execute    on a download thread (fetching over HTTP),
//   Store      on a store worker (decoding and writing the cache),
//   OnComplete on the host's thread, inside CAssetArchiveManager::Update.
// Every stage gets the downloader's task context (TaskContext.h): the parts
// it may use, and the steps of a pass.
// A task is handed from stage to stage through the pipeline's queues and is
// touched by one thread at a time; the queue hand-over orders its fields.
// Tasks are shared objects: a task lives while a queue or a thread holds it.
#include <cstdint>
#include <memory>

#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/PieceStream.h"
#include "CoreBase/AssetArchive/RangeSource.h"
#include "CoreBase/AssetArchive/TaskContext.h"

namespace AssetArchive {

// What Execute and Store return.
enum ETaskResult : int {
  TASK_DROP = 0,      // the task is done with and goes away
  TASK_FINISHED = 1,  // to the finished queue (from Execute: without a store stage)
  TASK_STORE = 2,     // from Execute: to the store stage; from Store: finished
  TASK_REQUEUE = 3,   // from Execute: back onto the task queue
};

// Where a task is (informational).
enum ETaskState : uint16_t {
  TASK_STATE_NEW = 0,
  TASK_STATE_QUEUED = 1,     // queued or running its first stage
  TASK_STATE_STORING = 2,    // waiting for or running its store stage
  TASK_STATE_STORED = 3,     // the store stage returned TASK_STORE
  TASK_STATE_FAILED = 65535  // finished through TASK_FINISHED
};

constexpr uint16_t kDefaultTaskPriority = 40000;
// The update pass and the repair scan queue files before their end marker:
// the marker comes out of the priority queue only once no file task is left.
constexpr uint16_t kFileTaskPriority = 0;
constexpr uint16_t kEndMarkerPriority = 1;

struct SAssetTaskBase {
  virtual ~SAssetTaskBase() = default;
  virtual int Execute(STaskContext& context) = 0;
  virtual int Store(STaskContext& context);
  virtual void OnComplete(STaskContext& context, bool success);
  // False for tasks whose OnComplete does nothing: they are not handed to
  // the host's thread at all, so that the host's Update budget (a hundred
  // tasks per call) is spent only on completions that do something.
  virtual bool NeedsCompletion() const { return true; }

  // True for a task whose store stage must come after the store stages of
  // every task queued before it (several store workers run at once).
  virtual bool StoresInOrder() const { return false; }
  // True for a task whose first stage runs while no other first stage
  // runs (the header, the list, the end marker): with several download
  // threads (mirrors) only file tasks run side by side.
  virtual bool RunsAlone() const { return true; }

  // The transfer speed class of the task's fetches: smaller priorities
  // (more urgent tasks) are throttled less.
  int SpeedClass() const;

  int32_t FileIndex = -1;
  uint16_t State = TASK_STATE_NEW;
  uint16_t Priority = kDefaultTaskPriority;  // smaller comes first
  // Tasks queued for the store stage before this one (set when queued).
  uint64_t StoreOrder = 0;
};
using TaskPtr = std::shared_ptr<SAssetTaskBase>;

// A file task for entry `index` of the list (queued state, file priority);
// `repair`: a repair fetches the entry (its installed copy is damaged).
TaskPtr MakeFileTask(int32_t index, bool repair);
// The end marker of a pass (an SFirstPackageAllDownTask).
TaskPtr MakeEndMarker();

// Fetches the 48-byte archive header and compares it with the list's.
// With a public key it takes the header only with the list it names, both
// verified against the archive's signature file, and takes them on every
// pass (an unchanged header as well: the local list may predate the key,
// and an expired or replayed publication must be seen).
// It reaches OnComplete only when it failed: the pass stops there.
struct SArchiveHeaderTask : SAssetTaskBase {
  int Execute(STaskContext& context) override;
  void OnComplete(STaskContext& context, bool success) override;
};

// Fetches and takes over the server's file list. Like the header task it
// completes only when it failed.
struct SAssetArchiveAidlt : SAssetTaskBase {
  int Execute(STaskContext& context) override;
  void OnComplete(STaskContext& context, bool success) override;

  // The list's stored bytes when the header task fetched and verified them
  // already (a signed archive); null: fetched here.
  SharedBuffer List;
};

// Fetches one file (Execute) and stores it into the cache (Store). With
// Repair the file is one the repair scan found damaged or missing, fetched
// though the list counts it as installed. An update pass joins neighbouring files into one task
// (FileCount > 1): entries FileIndex .. FileIndex + FileCount - 1 lie back to
// back in the archive and travel in one range request. A file larger than a
// receive slab travels in pieces (Pieces) to a copy of the task that is
// already in the store stage and writes them as they arrive.
struct SArchiveFileTask : SAssetTaskBase {
  int Execute(STaskContext& context) override;
  int Store(STaskContext& context) override;
  bool NeedsCompletion() const override { return false; }
  bool RunsAlone() const override { return false; }

  bool Repair = false;
  SharedBuffer Buffer;  // the fetched bytes, released once stored
  uint32_t FileCount = 1;
  std::shared_ptr<CPieceStream> Pieces;
  // The addresses whose answers gave Buffer.
  SServedBy ServedBy;

 private:
  int FetchInPieces(STaskContext& context);
  // Stores the run's files from Buffer; with mirrors, files whose bytes are
  // not what the list announces are asked of another address (their
  // givers dropped for the pass) until stored or no address is left.
  bool StoreRun(STaskContext& context);
  // Fetches the entry again and stores it (store worker); false when its
  // bytes could not be had or stored.
  bool RefetchAndStore(STaskContext& context, SAssetFileInfo& entry);
  // Narrows the run to its first stretch of entries that still need
  // fetching and that it could claim (set busy: another download thread
  // may hold an entry), and queues a task for whatever follows that
  // stretch. False when nothing of the run is left to fetch.
  bool TrimRun(STaskContext& context);
  void SetRunBusy(STaskContext& context, bool busy);
};

// The end of a pass: it passes both stages behind every file task of the
// pass and reports the end on the host's thread.
// A pass that found the archive replaced on the server ends as a failure.
struct SFirstPackageAllDownTask : SAssetTaskBase {
  int Execute(STaskContext& context) override;
  int Store(STaskContext& context) override;
  bool StoresInOrder() const override { return true; }
  void OnComplete(STaskContext& context, bool success) override;

  bool ArchiveChanged = false;  // seen when the pass's last first stage had run
  bool DiskFull = false;        // seen when the pass's last store had ended
};

// Only wakes a store worker at shutdown.
struct SExistThreadTask : SAssetTaskBase {
  int Execute(STaskContext& context) override;
};

}  // namespace AssetArchive
