#pragma once
// The resource downloader: keeps the client tree under the client folder
// equal to the resource archive on the resource server. The manager is its
// face for the host (the launcher, vantor-sync): Init, Update, RepairClient,
// Shutdown, the callbacks and the getters. The work is done by the parts it
// owns, each with its own header, state and thread contract:
//   CFileList        (FileList.h)        the header and the entries, the local and the server list
//   CRangeSource     (RangeSource.h)     the archive's address, connection, retries, budget, validator
//   CArchiveVerifier (ArchiveVerifier.h) the signature file, the header and list checks
//   CCacheStore      (CacheStore.h)      decoding, digests, cache files, the journal, a full disk
//   CPipeline        (Pipeline.h)        the queues, the download thread, the store workers
//   CRepairScan      (RepairScan.h)      the repair thread's scan of the installed files
// Tasks (Tasks.h) are the work items the pipeline carries: each runs its
// stages against the manager and reaches the parts through it. The merge of
// the cache into the client tree (MergeAidlt) and the writing of the local
// list (SaveAidlt) are the manager's own: they join the list and the store.
//
// Threads and ownership:
// - The host's thread constructs the manager, sets the callbacks, reads the
//   local list (ReadAidlt), merges (MergeAidlt), completes finished tasks
//   (Update) and shuts it down.
// - The download threads (one, or one per address with mirrors) are the
//   only ones that fetch; one of them replaces the list while no file task
//   runs (the pipeline's rule); the store workers are the only ones that
//   write the cache files; the repair thread only reads the list and queues
//   tasks. Each part's header says which of its members which thread uses.
// - ThreadExitEvent is set once, at shutdown, and read by all.
// - The callbacks run on the thread that raises them and must return quickly.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/ArchiveVerifier.h"
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"
#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/CacheStore.h"
#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/RangeSource.h"
#include "CoreBase/AssetArchive/RepairScan.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/AssetArchive/SignatureCheck.h"
#include "CoreBase/AssetArchive/TaskContext.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "Platform/System/Sync.h"

class CPathMng;

namespace AssetArchive {

class CAssetArchiveManager : public BatchDownloadInfo, private IPassSteps {
 public:
  using ErrorCallbackType = CReporter::CallbackType;

  // `paths` is the creator's and must outlive the manager; it may still be
  // initialised after construction, before Init.
  explicit CAssetArchiveManager(const CPathMng& paths);
  ~CAssetArchiveManager() override;

  void SetCallbacks(ProgressCallbackType progress, FinishedCallbackType finished,
                    ErrorCallbackType error);

  // --- Life and the update pass (host's thread) ----------------------------
  // Reads the local list, finishes an interrupted merge, starts the worker
  // threads and (launcher) queues the header task. False, with no thread
  // started, on a bad URL or (game client) a missing local list.
  bool Init(const std::string& url, bool isLauncher);
  // Refills the byte budget and completes up to kMaxFinishedPerUpdate
  // finished tasks; the finished callback runs in here.
  void Update(float elapsedSeconds);
  // Waits up to `timeoutMs` for work that Update completes (a finished
  // task): a host may call Update as soon as this returns true instead of
  // at its next tick.
  bool WaitForWork(uint32_t timeoutMs) { return Workers.WaitForFinishedTask(timeoutMs); }
  bool IsInitialized() const { return Initialized; }
  // Bytes per second measured while fetching the list (launcher), else -1.
  int32_t GetMeasuredRate() const;
  // True once a pass stopped without its end marker (the header or the list
  // could not be taken; the failure has been reported).
  bool HasPassStopped() const { return PassStopped; }
  // A pass begins (download thread): the archive's validator is taken
  // afresh from the first answer.
  void BeginPass() override;
  // True once a transfer of this pass found the archive replaced on the
  // server (reported): the pass's remaining files are not fetched.
  bool HasArchiveChanged() const { return RangeSource.HasArchiveChanged(); }
  // The end of a pass of the manager's own batch: merges (launcher), ends a
  // repair, tells the finished callback.
  void OnFinished(bool success) override;

  // --- The player's speed cap and pause (host's thread; RateCap.h) ---------
  // Bytes per second for every transfer (0, the default: no cap); taken by
  // the next read, also in the middle of a pass.
  void SetRateCap(uint64_t bytesPerSecond) { RangeSource.SetRateCap(bytesPerSecond); }
  uint64_t RateCap() const { return RangeSource.RateCap(); }
  // While paused no range request starts and an open one is broken off
  // after kPauseHold; Resume asks for the rest, fetching no byte twice.
  void Pause() { RangeSource.Pause().Pause(); }
  void Resume() { RangeSource.Pause().Resume(); }
  bool IsPaused() const { return RangeSource.Pause().IsPaused(); }
  // The game client's speed limit in bytes per second (kUnlimited, the
  // default: none); its tasks' speed classes take their shares of it.
  void SetSpeedLimit(uint32_t bytesPerSecond) { RangeSource.SetSpeedLimit(bytesPerSecond); }
  // Any thread: a download thread may still be inside the HTTP client (see
  // CRangeSource::InHttpCall); a host that ends the process waits for it.
  bool InHttpCall() const { return RangeSource.InHttpCall(); }

  // --- Signed archives ------------------------------------------------------
  // Before Init (host's thread): every pass takes a header and list only
  // when "<Url>.sig" vouches for them with this key (see SignatureCheck.h).
  // Without it Init warns once that the archive is not authenticated.
  void RequireSignature(const SPublicKey& key) { ArchiveVerifier.RequireKey(key); }
  bool SignatureRequired() const { return ArchiveVerifier.Required(); }
  // The signature, header and list checks of a pass (download thread).
  CArchiveVerifier& Verifier() { return ArchiveVerifier; }

  // --- Tasks (download thread, repair thread) -----------------------------
  // Queues a file task for every first-package entry that needs fetching,
  // then the end marker.
  void QueueFileTasks() override;
  void OnPassStopped() override;
  // The queues and the worker threads (pushing tasks, the store backlog).
  CPipeline& Pipeline() { return Workers; }

  // --- Repair (host's thread) ---------------------------------------------
  // Starts a repair scan; refused in game-client mode, before Init, and
  // while an earlier repair has not ended.
  bool RepairClient();
  // Ends a running repair scan and releases its thread.
  void StopRepair();
  // The running repair (the download thread asks whether one runs).
  const CRepairScan& RepairScan() const { return Repairs; }

  // --- The file list -------------------------------------------------------
  // The list (FileList.h states which thread may touch what).
  CFileList& List() { return FileList; }
  const CFileList& List() const { return FileList; }
  // Loads RootPath + "AssetArchive.aidlt" into the list. False only when it
  // cannot be opened; a damaged file is reported, its header zeroed, and
  // true returned.
  bool ReadAidlt();
  const SAssetFileInfo* GetFileInfo(int index) const { return FileList.GetFileInfo(index); }
  // (VersionHigh, VersionLow) of the list's header.
  std::pair<uint32_t, uint32_t> GetArchiveVersion() const { return FileList.GetArchiveVersion(); }
  // The name's immediate parent folder is a package folder (compared
  // without regard to case).
  bool IsInPackageDir(std::string_view name) const { return FileList.IsInPackageDir(name); }
  // Formats the text and hands it to the error callback (if set). An empty
  // text is a notice that a transfer is being retried.
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Logs the text at level Error with the caller's site and reports it.
  void LogAndReport(const SLogSite& site, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // --- HTTP range transfers -----------------------------------------------
  // The archive's address, connection and transfers. Set-up (address,
  // options, policy) before Init; transfers on the download thread.
  CRangeSource& Source() { return RangeSource; }
  const CRangeSource& Source() const { return RangeSource; }

  // --- Decoding and storing -----------------------------------------------
  // The cache store: decodes, checks and writes the fetched files into the
  // cache folder and journals them (store workers; see CacheStore.h).
  CCacheStore& Store() { return CacheStore; }
  const CCacheStore& Store() const { return CacheStore; }
  // True once a write of this pass found the disk full: the pass's
  // remaining files are neither fetched nor stored, and it ends as failed.
  bool IsDiskFull() const { return CacheStore.IsDiskFull(); }
  // Writes AssetArchive.aidlt through its ".temp" file; false when the file
  // was left as it was.
  bool SaveAidlt() override;
  // Moves the journaled cache files into the client tree. False when a file
  // could not be installed (reported; its entry no longer claims it).
  bool MergeAidlt();
  struct SJournalRecord {
    std::string Name;
    char Digest[kDigestFieldSize];
  };
  // The records of a journal up to its end or its first record cut short;
  // a record whose name is refused is reported and left out.
  std::vector<SJournalRecord> ReadJournal(CArchiveIn& in);
  // Moves the cache's top-level folders that the client tree lacks and
  // whose every file is journaled; returns the names now in place.
  std::unordered_set<std::string> MoveNewFolders(const std::vector<SJournalRecord>& records);
  // Syncs the folders the merge's moves changed, all at once; false when
  // one could not be synced.
  bool SyncMovedFolders(const std::set<std::string>& folders);

  // Sets ThreadExitEvent, which ends every transfer and retry loop, and
  // closes the connection. The connection belongs to the download thread:
  // the worker threads are waited for between the two steps.
  void Shutdown();

  const std::string& RootPath() const override;
  // The client folder's paths and tree, as the creator gave them.
  const CPathMng& ClientPaths() const { return Paths; }
  // Whether Init stopped because another updater (a launcher, vantor-sync)
  // works on the same client folder.
  bool FolderHeldElsewhere() const { return FolderBusy; }

  // What the manager's tasks run against (a pipeline built beside the
  // manager may run its stages against it as well).
  STaskContext& TaskContext() { return PartsForTasks; }
  // The name of the event that ends every transfer and worker at shutdown.
  const std::string& ExitEventName() const { return ThreadExitEvent.Name(); }

 private:
  // The end of a pass, as tasks see it (TaskContext.h).
  void EndPass(bool success) override { OnFinished(success); }

  // Set by Init on the host's thread, before any worker runs: the launcher
  // fetches the header itself and retries; the game client (vantor-sync's
  // client mode) works from the local list.
  bool IsLauncher = true;
  std::atomic<bool> Initialized{false};
  std::atomic<bool> PassStopped{false};  // written by the host's thread only

  // Manual reset; set once when the manager shuts down.
  Platform::Event ThreadExitEvent;
  // Receive buffers; slabs of kDefaultMaxRangeBytes, as many kept as the
  // store backlog holds and the one the header or list task fetches into.
  std::shared_ptr<CBufferPool> Buffers =
      CBufferPool::Create(kDefaultMaxRangeBytes, kStoreBacklogLimit / kDefaultMaxRangeBytes + 1);
  // The client folder: written by the creator before Init, read-only after.
  const CPathMng& Paths;
  // Every part reports through it.
  CReporter Reporter;

  // The parts. Each states its own thread contract; the lambdas handed to
  // them run only once the workers run, when every part exists.
  // The list: header, counts, entries, name index, package folders.
  CFileList FileList{Reporter};
  // Storing: the cache files, decode buffers, journal and disk-full state.
  CCacheStore CacheStore{
      Paths, Reporter,
      [this](const std::string& name, const char* source) { return FileList.AcceptEntryName(name, source); },
      [this](uint32_t bytes) { Workers.ReleaseStoreRoom(bytes); }};
  // Transfers.
  CRangeSource RangeSource;
  // The signature and list checks, fetching through RangeSource.
  CArchiveVerifier ArchiveVerifier;
  // What every task stage gets. It names Workers and Repairs before they
  // are built; the pipeline reads it only from its threads, started by Init.
  STaskContext PartsForTasks{FileList, RangeSource, ArchiveVerifier, CacheStore, Workers,
                             Repairs,  *Buffers,    *this,           *this,      Reporter};
  // The queues and worker threads.
  CPipeline Workers;
  // The repair scan: walks the list and pushes onto Workers.
  CRepairScan Repairs;

  // One updater per client folder: two would write one journal and one
  // cache. Held from Init until the manager ends (by the host's thread).
  Platform::NamedMutex FolderLock;
  bool FolderBusy = false;
  // Takes FolderLock for the client folder; reports why when it cannot
  // (the folder cannot be written, or another updater holds it).
  bool LockFolder(const std::string& root);

  // Worker threads: the journal's thread and the pipeline's.
  bool StartWorkers();
  void StopWorkers();
  // What the store workers do beside their tasks: decode buffers, the
  // journal's flush behind the end marker.
  SStoreWorkerHooks StoreWorkerHooks();
};

}  // namespace AssetArchive
