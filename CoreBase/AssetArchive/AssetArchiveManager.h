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
//   rejected statuses) and replaces the list (CFileList, FileList.h states
//   who may touch it) - while no file task exists. It sets ArchiveChanged (atomic) when a
//   transfer finds the archive replaced; tasks read it, and a new pass
//   (download thread) or a repair (host's thread) clears it.
// - The store workers (Pipeline.h: one per processor) are the only ones
//   that write the cache files. Each stores whole tasks, checks every
//   file's digest as it writes it, and hands each stored file to
//   CacheJournal, whose own thread (started and stopped with the workers)
//   journals them in synced batches (CacheJournal.h states the order of
//   durable writes). DecodeBuffer belongs to the first store worker and
//   every extra worker decodes into a buffer of its own. An end marker's
//   store stage waits until every task queued before it has been stored
//   (the pipeline's order rule) and flushes the journal.
// - The pipeline (Pipeline.h) owns the queues and the worker threads; the
//   repair scan (RepairScan.h) owns the repair thread. Both are the
//   manager's and are handed out by reference (Pipeline(), RepairScan()).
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
#include "CoreBase/AssetArchive/CacheJournal.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/HttpConnection.h"
#include "CoreBase/AssetArchive/PieceStream.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/RepairScan.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/AssetArchive/SignatureCheck.h"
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
// Decodes whose result fits go into the manager's one buffer of this size.
constexpr size_t kDecodeBufferSize = 4194304;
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

// How the report of a full disk begins (the rest names the space still
// needed and the client folder): a host that tells the player more than the
// text, in a message box, knows the report by it.
constexpr const char* kDiskFullText = "磁盘已满,还需";
inline bool IsDiskFullReport(std::string_view text) { return text.starts_with(kDiskFullText); }

// A file being written under a temporary path. Releasing its last owner
// closes it and renames it to its own path - or removes it, when Discard()
// was called because not every byte got there.
class CCachedFile {
 public:
  CCachedFile(std::string path, std::string finalPath) : path_(std::move(path)), final_(std::move(finalPath)) {}
  Platform::File& File() { return file_; }
  const std::string& Path() const { return path_; }
  const std::string& FinalPath() const { return final_; }
  void Discard() { discarded_ = true; }
  bool Discarded() const { return discarded_; }
  // Where to tell whether the rename succeeded (read after the release).
  void ReportRenameTo(bool* renamed) { renamed_ = renamed; }
  bool* RenameResult() const { return renamed_; }

 private:
  std::string path_;
  std::string final_;
  Platform::File file_;
  bool discarded_ = false;
  bool* renamed_ = nullptr;
};
using CachedFilePtr = std::shared_ptr<CCachedFile>;

class CRangeReceiver;
class CEntryWriter;
class CNameClaim;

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
  static TaskPtr MakeFileTask(int32_t index, bool repair);
  static TaskPtr MakeEndMarker();
  void OnPassStopped();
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
  // Decodes Files[index] from its fetched bytes into the cache folder and
  // journals it. Runs on a store worker; clears the entry's Busy.
  bool InflateAndSaveFile(int index, const SharedBuffer& buffer);
  // The same from `size` fetched bytes at `data` (a file's part of a range).
  bool InflateAndSaveFile(int index, const uint8_t* data, size_t size);
  // The same from pieces that arrive while it writes (a large file): takes
  // them until the stream ends, releasing each from the store backlog.
  bool StorePieces(int index, CPieceStream& pieces);
  // Opens the file an entry is written to: CacheTempPath(name), renamed to
  // RootPath + "Cached\" + name when its owner lets it go.
  CachedFilePtr CreateCachedFile(const std::string& name);
  std::string CacheTempPath(const std::string& name) const;
  // Reports a file call on `path` that failed ("Writing", "Installing"...)
  // by the fault the platform saw (Platform::LastFileFault, read on the
  // failing thread): a full disk stops the pass and is reported once with
  // the space it still needs (at least `bytes`); a folder in the way of a
  // file, or a file in the way of a folder, is named. False, with nothing
  // reported, for another fault: the caller reports it in its own words.
  bool ReportFileFault(const char* action, const std::string& path, uint64_t bytes);
  // True once a write of this pass found the disk full: the pass's
  // remaining files are neither fetched nor stored, and it ends as failed.
  bool IsDiskFull() const { return DiskFull; }
  static bool MoveFileReplacing(const std::string& from, const std::string& to);
  static bool CreateDirectoryTree(const std::string& path);
  static bool DeleteDirectoryTree(const std::string& path);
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

  // --- The host (set by Init on the host's thread) --------------------------
  bool IsLauncher = true;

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
  // Receive buffers; slabs of kDefaultMaxRangeBytes, about as many as the
  // store backlog holds.
  std::shared_ptr<CBufferPool> Buffers = CBufferPool::Create(kDefaultMaxRangeBytes, 26);

  // --- Storing (store workers) --------------------------------------------
  std::unique_ptr<uint8_t[]> DecodeBuffer;
  // The journal of stored files and the order of durable writes.
  CCacheJournal CacheJournal{[this] { return RootPath() + kCachedDirName; }};

  // --- Tasks and threads ----------------------------------------------------
  std::atomic<bool> Initialized{false};
  std::atomic<int32_t> MeasuredRate{-1};
  std::atomic<bool> PassStopped{false};  // written by the host's thread only

 private:
  // The client folder: written by the creator before Init, read-only after.
  const CPathMng& Paths;
  // Every part reports through it.
  CReporter Reporter;
  // The list: header, counts, entries, name index, package folders.
  CFileList FileList{Reporter};
  // The key, set before Init; read by the download thread afterwards.
  CSignatureCheck Signature;
  // The queues and worker threads; every stage runs against the manager.
  // Declared after ThreadExitEvent and Reporter, which it holds.
  CPipeline Workers;
  // The repair scan: walks Files and pushes onto Workers.
  CRepairScan Repairs;
  void ReportSignatureFailure(const std::string& why);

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
  // Set by whichever thread first finds the disk full (store workers, the
  // journal's thread, the host's thread in a merge); reset, as
  // ArchiveChanged, when a pass or a repair begins.
  std::atomic<bool> DiskFull{false};
  // Decoded bytes of the pass's files not stored yet: set by the update
  // pass, lowered by the store workers, read for the disk-full report.
  std::atomic<uint64_t> BytesToStore{0};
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

  // Worker threads: the journal's thread and the pipeline's.
  bool StartWorkers();
  void StopWorkers();
  // What the store workers do beside their tasks: decode buffers, the
  // journal's flush behind the end marker.
  SStoreWorkerHooks StoreWorkerHooks();
  // Names being written into the cache: two entries of one list may name
  // the same file, and their stores must not overlap. Under NameClaimMutex.
  std::mutex NameClaimMutex;
  std::condition_variable NameClaimReleased;
  std::set<std::string> NamesBeingStored;

  // Storing.
  bool StoreEntry(SAssetFileInfo& entry, const uint8_t* data, size_t size);
  // Decodes a file that fits the decode buffer into it; null on failure.
  const uint8_t* DecodeEntry(const SAssetFileInfo& entry, const uint8_t* data, size_t size);
  // Decodes a larger file through the decode buffer into its cache file.
  bool WriteDecodedPieces(const SAssetFileInfo& entry, const uint8_t* data, size_t size);
  void ReportDecodeFailure(const SAssetFileInfo& entry, const SDecodeResult& result);
  // A stored file must not announce more bytes than it has; the code must
  // be known. False with the failure reported.
  bool CheckEntryCoding(const SAssetFileInfo& entry);
  friend class CEntryWriter;
  friend class CNameClaim;
  bool WriteCachedFile(const SAssetFileInfo& entry, const uint8_t* data);
  // The file's bytes digest to the list's digest; reported when not.
  bool CheckDigest(const SAssetFileInfo& entry, CMD5Checksum& digest);
  // Store workers other than the first decode into their own buffer.
  static void BindWorkerDecodeBuffer(uint8_t* buffer);
  uint8_t* WorkerDecodeBuffer();
  CachedFilePtr OpenTempFile(const std::string& path, const std::string& finalPath);
  void ReportDiskFull(uint64_t bytes);
  // The entry's file is in the cache: its digest is the installed one.
  void MarkStored(SAssetFileInfo& entry);
  bool CloseAndRenameCachedFile(CCachedFile* file);
};

}  // namespace AssetArchive
