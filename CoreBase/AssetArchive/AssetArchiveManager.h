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
//   list (CFileList, FileList.h states who may touch it) - while no file
//   task exists.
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
#include "CoreBase/AssetArchive/FileList.h"
#include "CoreBase/AssetArchive/HttpConnection.h"
#include "CoreBase/AssetArchive/PieceStream.h"
#include "CoreBase/AssetArchive/Pipeline.h"
#include "CoreBase/AssetArchive/RangeSource.h"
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

// Decodes whose result fits go into the manager's one buffer of this size.
constexpr size_t kDecodeBufferSize = 4194304;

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
  // Manual reset; set once when the manager shuts down.
  Platform::Event ThreadExitEvent;
  // Receive buffers; slabs of kDefaultMaxRangeBytes, about as many as the
  // store backlog holds.
  std::shared_ptr<CBufferPool> Buffers = CBufferPool::Create(kDefaultMaxRangeBytes, 26);

  // --- Storing (store workers) --------------------------------------------
  std::unique_ptr<uint8_t[]> DecodeBuffer;
  // The journal of stored files and the order of durable writes.
  CCacheJournal CacheJournal{[this] { return RootPath() + kCachedDirName; }};

  // --- Tasks and threads ----------------------------------------------------
  std::atomic<bool> Initialized{false};
  std::atomic<bool> PassStopped{false};  // written by the host's thread only

 private:
  // The client folder: written by the creator before Init, read-only after.
  const CPathMng& Paths;
  // Every part reports through it.
  CReporter Reporter;
  // The list: header, counts, entries, name index, package folders.
  CFileList FileList{Reporter};
  // The queues and worker threads; every stage runs against the manager.
  // Declared after ThreadExitEvent and Reporter, which it holds.
  CPipeline Workers;
  // The repair scan: walks the list and pushes onto Workers.
  CRepairScan Repairs;
  // Transfers: declared after the reporter, the buffers and the pipeline it uses.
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
