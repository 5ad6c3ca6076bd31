#pragma once
// The resource downloader: keeps the client tree under CPathMng's root equal
// to the resource archive on the resource server. It holds the file list,
// fetches byte ranges of the archive over HTTP, decodes them into the cache
// folder and merges the cache into the client tree.
//
// Threads and ownership:
// - The host's thread constructs the manager, sets the callbacks, reads the
//   local list (ReadAidlt), merges (MergeAidlt) and shuts it down.
// - The download thread is the only one that fetches (through the range
//   source, RangeSource.h, which states its own threads) and replaces the
//   list (UpdateFilesInPackageInfo) - while no file task exists.
// - The store workers (StoreThread and the ExtraStoreThreads beside it, one
//   per processor) are the only ones that write the cache files. Each
//   stores whole tasks, checks every file's digest as it writes it, and
//   hands each stored file to CacheJournal, whose own thread (started and
//   stopped with the workers) journals them in synced batches
//   (CacheJournal.h states the order of durable writes). DecodeBuffer belongs to StoreThread and
//   every extra worker decodes into a buffer of its own. An end marker's
//   store stage waits until every task queued before it has been stored
//   (StoreOrder) and flushes the journal.
// - Entries change after a list update only in Busy (handed from the
//   download thread to a store worker, atomic) and LocalMD5 (written by a store
//   worker, or by the host's thread while no worker touches the entry).
// - ThreadExitEvent is set once, at shutdown, and read by all.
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
#include "CoreBase/AssetArchive/ArchiveVerifier.h"
#include "CoreBase/AssetArchive/BatchDownloadInfo.h"
#include "CoreBase/AssetArchive/BufferPool.h"
#include "CoreBase/AssetArchive/CacheJournal.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/RangeSource.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/AssetArchive/TaskQueues.h"
#include "CoreBase/Source/LogSystem.h"
#include "CoreBase/Source/MD5Checksum.h"
#include "CoreBase/Source/Singleton.h"
#include "Platform/System/File.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"

class CPathMng;

namespace AssetArchive {

// Decodes whose result fits go into the manager's one buffer of this size.
constexpr size_t kDecodeBufferSize = 4194304;

// More store workers than this gain nothing: the disk and the one download
// thread feeding them set the pace.
constexpr size_t kMaxStoreWorkers = 4;

// Update completes at most this many finished tasks per call.
constexpr int kMaxFinishedPerUpdate = 100;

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
  bool HasArchiveChanged() const { return RangeSource.HasArchiveChanged(); }
  // The end of a pass of the manager's own batch: merges (launcher), ends a
  // repair, tells the finished callback.
  void OnFinished(bool success) override;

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
  // The archive's address, connection and transfers. Set-up (address,
  // options, policy) before Init; transfers on the download thread.
  CRangeSource& Source() { return RangeSource; }
  const CRangeSource& Source() const { return RangeSource; }

  // --- Decoding and storing -----------------------------------------------
  // Decodes Files[index] from its fetched bytes into the cache folder and
  // journals it. Runs on a store worker; clears the entry's Busy.
  bool InflateAndSaveFile(int index, const SharedBuffer& buffer);
  // The same from `size` fetched bytes at `data` (a file's part of a range).
  bool InflateAndSaveFile(int index, const uint8_t* data, size_t size);
  // The same from pieces that arrive while it writes (a large file): takes
  // them until the stream ends, releasing each from the store backlog.
  bool StorePieces(int index, CPieceStream& pieces);
  // Hands a task to the store workers, after every task handed before it.
  void QueueStore(TaskPtr task);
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

  // --- The list (host's thread; the download thread while it replaces it) -
  bool IsLauncher = true;
  bool SkipPackageDirFiles = true;
  SArchiveHeader Header{};
  SListCounts Counts;
  std::vector<SAssetFileInfo> Files;
  std::map<std::string, uint32_t> NameIndex;  // byte-wise order; first index kept
  std::vector<std::string> PackageDirs;

  // --- HTTP (download thread) ---------------------------------------------
  // Manual reset; set once when the manager shuts down.
  Platform::Event ThreadExitEvent;
  // Store workers to start (set before Init; 0: one per processor, at most
  // kMaxStoreWorkers).
  size_t StoreWorkers = 0;
  // Receive buffers; slabs of kDefaultMaxRangeBytes, about as many as the
  // store backlog holds.
  std::shared_ptr<CBufferPool> Buffers = CBufferPool::Create(kDefaultMaxRangeBytes, 26);

  // --- Storing (store workers) --------------------------------------------
  std::unique_ptr<uint8_t[]> DecodeBuffer;
  // The journal of stored files and the order of durable writes.
  CCacheJournal CacheJournal{[this] { return RootPath() + kCachedDirName; }};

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

  bool AcceptEntryName(const std::string& name, const char* source);
  void ClearList();

  // Transfers: declared after the reporter and the buffers it uses.
  CRangeSource RangeSource;
  // The signature and list checks, fetching through RangeSource.
  CArchiveVerifier ArchiveVerifier;
  // Set by whichever thread first finds the disk full (store workers, the
  // journal's thread, the host's thread in a merge); reset, as the archive's
  // change, when a pass or a repair begins.
  std::atomic<bool> DiskFull{false};
  // Decoded bytes of the pass's files not stored yet: set by the update
  // pass, lowered by the store workers, read for the disk-full report.
  std::atomic<uint64_t> BytesToStore{0};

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
  // Store workers other than StoreThread decode into their own buffer.
  static void BindWorkerDecodeBuffer(uint8_t* buffer);
  uint8_t* WorkerDecodeBuffer();
  CachedFilePtr OpenTempFile(const std::string& path, const std::string& finalPath);
  void ReportDiskFull(uint64_t bytes);
  // The entry's file is in the cache: its digest is the installed one.
  void MarkStored(SAssetFileInfo& entry);
  bool CloseAndRenameCachedFile(CCachedFile* file);
};

}  // namespace AssetArchive
