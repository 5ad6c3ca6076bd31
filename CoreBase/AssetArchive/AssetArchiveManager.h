#pragma once
// The resource downloader: keeps the client tree under CPathMng's root equal
// to the resource archive on the resource server. It holds the file list,
// fetches byte ranges of the archive over HTTP, decodes them into the cache
// folder and merges the cache into the client tree.
//
// Threads and ownership:
// - The host's thread constructs the manager, sets the callbacks, reads the
//   local list (ReadAidlt), merges (MergeAidlt) and shuts it down.
// - The download thread is the only one that uses the HTTP members
//   (Connection, the URL parts, the pass's validator and the log times of
//   rejected statuses) and replaces the list (UpdateFilesInPackageInfo) -
//   while no file task exists. It sets ArchiveChanged (atomic) when a
//   transfer finds the archive replaced; tasks read it, and a new pass
//   (download thread) or a repair (host's thread) clears it.
// - The store workers (StoreThread and the ExtraStoreThreads beside it, one
//   per processor) store whole tasks through the cache store (CacheStore.h
//   states who writes the cache files, the decode buffers and the journal);
//   its journal is started and stopped with the workers. An end marker's
//   store stage waits until every task queued before it has been stored
//   (StoreOrder) and flushes the journal.
// - Entries change after a list update only in Busy (handed from the
//   download thread to a store worker, atomic) and LocalMD5 (written by a store
//   worker, or by the host's thread while no worker touches the entry).
// - RateLimit, ByteBudget and BudgetTimer are atomics shared between the
//   download thread (takes from the budget) and the host's thread (Update
//   refills it). ThreadExitEvent is set once, at shutdown, and read by all.
// - The callbacks run on the thread that raises them and must return quickly.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"
#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/CacheStore.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/HttpConnection.h"
#include "CoreBase/AssetArchive/PieceStream.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/AssetArchive/SignatureCheck.h"
#include "CoreBase/AssetArchive/TaskQueues.h"
#include "CoreBase/Source/LogSystem.h"
#include "CoreBase/Source/MD5Checksum.h"
#include "CoreBase/Source/Singleton.h"
#include "Platform/System/File.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"

class CPathMng;

namespace AssetArchive {

constexpr uint32_t kUnlimited = 0xFFFFFFFFu;
// A range is read into its buffer in chunks of at most this many bytes;
// progress is raised once per chunk.
constexpr uint32_t kReadChunkSize = 524288;
// Neighbouring entries of the archive that all need fetching travel in one
// range request of at most this many bytes (an entry larger than this goes
// alone). Each request costs a round trip and a reply on the server; for
// the many small files of a client those, not the bytes, set the pace.
constexpr uint32_t kDefaultMaxRangeBytes = 2u << 20;

// The entries one range request holds, for progress (see CRangeReceiver):
// Count entries from First (= &Files[FirstIndex]), back to back in the
// archive. No First: the range is one file.
struct SRangeEntries {
  const SAssetFileInfo* First = nullptr;
  int32_t FirstIndex = -1;
  uint32_t Count = 1;
  bool CountDone = false;  // completed entries add to DoneBytes
};

// Process-wide transfer state, shared by every transfer of the process.
// InHttpCall: a blocking HTTP call may be in progress; stays set when a
// transfer gives up, and the host reads it before it exits.
extern std::atomic<bool> InHttpCall;
// Consecutive failures of each kind; every third one is announced to the
// host as a retry notice (an empty error text).
struct SHttpFailureCounters {
  std::atomic<uint32_t> NotCreated{0};
  std::atomic<uint32_t> RequestFailed{0};
  std::atomic<uint32_t> StatusRejected{0};
  std::atomic<uint32_t> ReadFailed{0};
};
extern SHttpFailureCounters HttpFailureCounters;
// Bytes per second for the game client's throttled transfers.
extern std::atomic<uint32_t> GlobalSpeedLimit;
extern std::atomic<int> LastSpeedClass;
extern std::atomic<bool> SpeedSettingsChanged;

// More store workers than this gain nothing: the disk and the one download
// thread feeding them set the pace.
constexpr size_t kMaxStoreWorkers = 4;

// Update completes at most this many finished tasks per call.
constexpr int kMaxFinishedPerUpdate = 100;

class CRangeReceiver;

class CAssetArchiveManager : public BatchDownloadInfo, public CSingleton<CAssetArchiveManager> {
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
  bool IsInitialized() const { return Initialized; }
  // Bytes per second measured while fetching the list (launcher), else -1.
  int32_t GetMeasuredRate() const;
  // True once a pass stopped without its end marker (the header or the list
  // could not be taken; the failure has been reported).
  bool HasPassStopped() const { return PassStopped; }
  // A pass begins (download thread): the archive's validator is taken
  // afresh from the first answer.
  void BeginPass();
  // True once a transfer of this pass found the archive replaced on the
  // server (reported): the pass's remaining files are not fetched.
  bool HasArchiveChanged() const { return ArchiveChanged; }
  // The end of a pass of the manager's own batch: merges (launcher), ends a
  // repair, tells the finished callback.
  void OnFinished(bool success) override;

  // --- Signed archives ------------------------------------------------------
  // Before Init (host's thread): every pass takes a header and list only
  // when "<Url>.sig" vouches for them with this key (see SignatureCheck.h).
  // Without it Init warns once that the archive is not authenticated.
  void RequireSignature(const SPublicKey& key) { Signature.RequireKey(key); }
  bool SignatureRequired() const { return Signature.Required(); }
  // Download thread: fetches the signature file, checks it against the
  // fetched `header`, then fetches the stored list the header names and
  // checks it too. The list's bytes, or null when anything failed (reported,
  // "signature" named in the text) or the manager is shutting down.
  SharedBuffer FetchSignedList(const SArchiveHeader& header);
  // Download thread: the stored list `header` names, with MeasuredRate
  // taken from its transfer; null on failure (reported).
  SharedBuffer FetchList(const SArchiveHeader& header);

  // --- Tasks (download thread, repair thread) -----------------------------
  // Queues a file task for every first-package entry that needs fetching,
  // then the end marker.
  void QueueFileTasks();
  // Pushes onto TaskQueue and wakes the download thread.
  void PushTask(TaskPtr task);
  static TaskPtr MakeFileTask(int32_t index, bool repair);
  static TaskPtr MakeEndMarker();
  void OnPassStopped();
  // Bounds the fetched bytes waiting for the store workers: blocks the
  // download thread until `bytes` more fit (false when shutting down).
  bool WaitForStoreRoom(uint32_t bytes);
  void ReleaseStoreRoom(uint32_t bytes);

  // --- Repair (host's thread) ---------------------------------------------
  // Starts a repair scan; refused in game-client mode, before Init, and
  // while an earlier repair has not ended.
  bool RepairClient();
  // Ends a running repair scan and releases its thread.
  void StopRepair();

  // --- The file list -------------------------------------------------------
  // Loads RootPath + "AssetArchive.aidlt". False only when it cannot be
  // opened; a damaged file is reported, its header zeroed, and true returned.
  bool ReadAidlt();
  // The reading half of ReadAidlt: the list from `in` (the layout of
  // AssetArchive.aidlt). False when it is damaged: its header is then zero
  // and the entries read so far are kept (ReadAidlt reports it).
  bool ReadLocalList(CArchiveIn& in);
  // The writing half of SaveAidlt: the list in the same layout.
  void WriteLocalList(CArchiveOut& out) const;
  // Replaces the list with the server list in `data` (as fetched, coded by
  // Header.ListCompression). False, with the list unchanged, when it cannot
  // be decoded or parsed.
  bool UpdateFilesInPackageInfo(const uint8_t* data, size_t size);
  const SAssetFileInfo* GetFileInfo(int index) const;
  // (VersionHigh, VersionLow) of Header.
  std::pair<uint32_t, uint32_t> GetArchiveVersion() const;
  // The name's immediate parent folder is a package folder (compared
  // without regard to case).
  bool IsInPackageDir(std::string_view name) const;
  // Formats the text and hands it to the error callback (if set). An empty
  // text is a notice that a transfer is being retried.
  void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Logs the text at level Error with the caller's site and reports it.
  void LogAndReport(const SLogSite& site, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // --- HTTP range transfers -----------------------------------------------
  // Splits `url` into ServerName, Port and ObjectPath, the object escaped
  // as an address parser does; false (with the reason in `why`) when it is
  // not an http or https address a request can be made of.
  bool ParseUrl(const std::string& url, std::string& why);
  bool ParseUrl(const std::string& url);
  bool InitHttp();
  // Fetches the bytes offset .. offset + size - 1 of the archive. `name`
  // serves the messages only. Null on failure (already reported) or when
  // the manager is shutting down.
  SharedBuffer GetFileByHttp(const char* name, uint32_t offset, uint32_t size, int speedClass,
                             BatchDownloadInfo* progress);
  // The same for a range of several entries, whose progress moves from
  // entry to entry; `doneCredited` tells what it added to the target's
  // DoneBytes for entries completed before the last (also when it fails).
  SharedBuffer FetchRange(const char* name, uint32_t offset, uint32_t size, int speedClass,
                          BatchDownloadInfo* progress, const SRangeEntries& entries,
                          uint32_t& doneCredited);
  // Fetches one file of `size` (> 0) bytes into receive slabs handed to
  // `pieces` as they fill; false on failure (reported) or shutdown. The
  // caller ends the stream.
  bool FetchPieces(const char* name, uint32_t offset, uint32_t size, int speedClass,
                   BatchDownloadInfo* progress, CPieceStream& pieces);
  static uint32_t GetSpeedClassRate(int speedClass);
  // The budget step of Update: refills ByteBudget once a second.
  void UpdateBudget(float elapsedSeconds);

  // --- Decoding and storing -----------------------------------------------
  // The cache store: decodes, checks and writes the fetched files into the
  // cache folder and journals them (store workers; see CacheStore.h).
  CCacheStore& Store() { return CacheStore; }
  const CCacheStore& Store() const { return CacheStore; }
  // Hands a task to the store workers, after every task handed before it.
  void QueueStore(TaskPtr task);
  // True once a write of this pass found the disk full: the pass's
  // remaining files are neither fetched nor stored, and it ends as failed.
  bool IsDiskFull() const { return CacheStore.IsDiskFull(); }
  // Writes AssetArchive.aidlt through its ".temp" file; false when the file
  // was left as it was.
  bool SaveAidlt();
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

  // Sets ThreadExitEvent, which ends every transfer and retry loop, and
  // closes the connection. The connection belongs to the download thread:
  // the worker threads are waited for between the two steps.
  void Shutdown();

  const std::string& RootPath() const;

  // --- The list (host's thread; the download thread while it replaces it) -
  bool IsLauncher = true;
  bool SkipPackageDirFiles = true;
  SArchiveHeader Header{};
  SListCounts Counts;
  std::vector<SAssetFileInfo> Files;
  std::map<std::string, uint32_t> NameIndex;  // byte-wise order; first index kept
  std::vector<std::string> PackageDirs;

  // --- HTTP (download thread) ---------------------------------------------
  std::string Url;
  std::string ServerName;
  std::string ObjectPath;
  uint16_t Port = 0;
  bool Secure = false;
  SHttpOptions HttpOptions;
  std::unique_ptr<CHttpConnection> Connection;
  std::atomic<uint32_t> RateLimit{kUnlimited};
  std::atomic<uint32_t> ByteBudget{kUnlimited};
  std::atomic<float> BudgetTimer{1.0f};
  // Manual reset; set once when the manager shuts down.
  Platform::Event ThreadExitEvent;
  // The largest range that joins several entries (set before Init).
  uint32_t MaxRangeBytes = kDefaultMaxRangeBytes;
  // Store workers to start (set before Init; 0: one per processor, at most
  // kMaxStoreWorkers).
  size_t StoreWorkers = 0;
  // Receive buffers; slabs of kDefaultMaxRangeBytes, about as many as the
  // store backlog holds.
  std::shared_ptr<CBufferPool> Buffers = CBufferPool::Create(kDefaultMaxRangeBytes, 26);

  // --- Tasks and threads ----------------------------------------------------
  std::atomic<bool> Initialized{false};
  CTaskQueue TaskQueue;
  CStoreQueue StoreQueue;
  CFinishedQueue FinishedQueue;
  // Auto reset; set after every push onto TaskQueue.
  Platform::Event TaskNowEvent;
  Platform::Thread DownloadThread;
  Platform::Thread StoreThread;
  // Further store workers: decoding and writing take most of a pass's work,
  // and one thread alone leaves the other processors idle.
  std::vector<std::unique_ptr<Platform::Thread>> ExtraStoreThreads;
  std::atomic<int32_t> MeasuredRate{-1};
  std::atomic<bool> PassStopped{false};  // written by the host's thread only

  // --- Repair -------------------------------------------------------------
  // Read by the download thread (progress) and written by the host's thread.
  std::atomic<bool> Repairing{false};
  // Exist from RepairClient until StopRepair (host's thread).
  std::unique_ptr<Platform::Thread> RepairThread;
  std::unique_ptr<Platform::Event> RepairExitEvent;  // manual reset

 private:
  // The client folder: written by the creator before Init, read-only after.
  const CPathMng& Paths;
  // Every part reports through it.
  CReporter Reporter;
  // The key, set before Init; read by the download thread afterwards.
  CSignatureCheck Signature;
  void ReportSignatureFailure(const std::string& why);

  bool AcceptEntryName(const std::string& name, const char* source);
  void ClearList();

  // Transfers.
  // The validator (ETag or Last-Modified) of the pass's first answer; none
  // until it came. Every later request carries it as If-Range. Download
  // thread only.
  std::optional<std::string> PassValidator;
  // When each rejected status was last logged (download thread).
  std::map<long, std::chrono::steady_clock::time_point> StatusLogged;
  void LogRejectedStatus(long status);
  // Set by the download thread; reset when a pass or a repair begins.
  std::atomic<bool> ArchiveChanged{false};
  struct SFetchState;
  bool RetryAfterFailure(std::atomic<uint32_t>& counter);
  bool HandleFailedRange(const SRangeResult& result, const char* name, SFetchState& state);
  // Keeps the validator of the pass's first answer (the first reply that
  // carried the range).
  void TakeValidator(const SRangeResult& result);
  // The request loop of one range: retries as the failure rules say.
  bool ReceiveRange(const char* name, uint32_t offset, uint32_t size, int speedClass,
                    CRangeReceiver& receiver);
  void ApplySpeedClass(int speedClass);
  size_t TakeBudget(size_t want);
  friend class CRangeReceiver;

  // Worker threads.
  bool StartWorkers();
  void StopWorkers();
  uint32_t DownloadThreadMain();
  void RunFirstStage(TaskPtr task);
  uint32_t StoreThreadMain(size_t worker);
  void RunStoreStage(TaskPtr task);
  // Blocks a store worker until every task queued on StoreQueue before
  // `order` has been stored (false when shutting down).
  bool WaitForEarlierStores(uint64_t order);
  void CountStored(uint64_t order);
  size_t StoreWorkerCount() const;
  // Hands a task that has run its last worker stage to the host's thread.
  void FinishTask(TaskPtr task, uint16_t state);
  uint32_t RepairThreadMain();
  // Fetched bytes held for the store workers; they set the
  // event whenever they release some.
  std::atomic<uint64_t> StoreBacklog{0};
  Platform::Event StoreRoomEvent;
  // Every task pushed onto StoreQueue gets the next order; it stays in
  // StoresInFlight until its store stage has ended. Under StoreOrderMutex.
  std::mutex StoreOrderMutex;
  std::condition_variable StoreOrderChanged;
  uint64_t StoresQueued = 0;
  std::set<uint64_t> StoresInFlight;

  // Storing: the cache files, decode buffers, journal and disk-full state
  // (CacheStore.h states its thread contract). After Paths and Reporter,
  // which it uses.
  CCacheStore CacheStore{
      Paths, Reporter,
      [this](const std::string& name, const char* source) { return AcceptEntryName(name, source); },
      [this](uint32_t bytes) { ReleaseStoreRoom(bytes); }};
};

}  // namespace AssetArchive
