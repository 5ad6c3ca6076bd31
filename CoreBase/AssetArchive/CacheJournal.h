#pragma once
// The download journal DownloadFileList.bin and the order in which the
// store makes its writes durable.
//
// A journal record says "this cache file is complete"; the merge installs
// only files the journal names, and the local list claims only files the
// merge installed. Whatever moment the power goes, no record and no list
// entry may claim bytes that never reached the disk, so the writes keep
// this order:
//   1. A store worker writes a cache file, checks its digest and renames it
//      to its own name, then hands its record to Add. Nothing is journaled
//      yet. (Starting each file's writeback here, to leave the batch's sync
//      less to write, made installs slower: the worker then allocates the
//      file's blocks and queues its writes itself, and waits when the
//      disk's queue is full.)
//   2. Once a batch has gathered (kBatchBytes or kBatchFiles, its first
//      record kMaxBatchAge old, the end of a pass, shutdown), the batch is
//      made durable in the cheaper of two forms (ESyncForm): the data of
//      every file of the batch is synced (a data sync per file, issued
//      together; it records a new size too), then every folder that received
//      one of them by its rename, and each folder this journal has not synced
//      yet above them up to the cache folder (a new folder's name lies in its
//      parent), so the files keep their names; or one sync of the file
//      system covers all of that at once.
//   3. Only then are the batch's records appended to the journal, and the
//      journal is synced.
//   4. The merge (Merge.cpp) moves journaled files into the client tree
//      and syncs every folder the moves changed (the ones that received a
//      file or a folder, their new parents up to the client folder, and the
//      cache folders they left), in the cheaper of the same two forms: each
//      folder, or the file system once; then the new list is written under its
//      ".temp" name, synced, renamed over AssetArchive.aidlt, and the client
//      folder is synced so that the rename itself is durable.
// A power cut before 3 loses records, never their files' bytes: those files
// are fetched again. Syncing only the files and folders the pass wrote waits
// for nothing of other programs, but each data sync costs the disk a cache
// flush (issued together, the file system merges some), which adds up over
// thousands of small files; a sync of the whole file system costs one flush
// per batch but waits for every other program's unsynced writes on it too.
// So the file system's sync serves unless the machine holds more unsynced
// data of others than the batch's flushes are worth (kFlushCostBytes each):
// a batch of a few large files goes per file when others left much unsynced,
// one of many small files through the file system (which then writes the
// others' data once; later batches find little of it). The workers never
// wait for a sync, the journal's own thread does.
//
// Threads: Add is called by the store workers, several at once; Flush and
// CloseFile by a store worker at the end of a pass and by the host's thread
// before a merge; Start and Stop by the cache store (CacheStore.h), as the
// manager starts and stops its workers. The journal's thread is owned here;
// Stop ends it after at most the batch it is writing, then writes what is
// left. The threads that issue a batch's per-file syncs together are
// Platform's, joined before the call that started them returns.
// Pending records are guarded by mutex_; writing a batch is serialised by
// writeMutex_, which is taken before the batch is, so batches reach the
// journal in the order they were taken. The journal's thread only decides
// when a batch is due. The observer is set before Start and called on
// whichever thread reaches the event.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "Platform/System/ClientTree.h"
#include "Platform/System/File.h"
#include "Platform/System/Thread.h"

namespace AssetArchive {

// The durable writes of the store, in the order they happen (see above).
enum class EStoreEvent {
  FileStored,         // a cache file is complete under its own name (name)
  FileDataSynced,     // the data of that file was synced (name)
  CacheFolderSynced,  // a cache folder holding a batch's files, or above them, was synced (its path)
  RecordWritten,      // a journal record was written (name)
  JournalSynced,      // the journal was synced
  TreeFolderSynced,   // a folder the merge's moves changed was synced (its path)
  ListSynced,         // the new list's ".temp" file was synced (its path)
  ListRenamed,        // it replaced AssetArchive.aidlt (its path)
  FolderSynced,       // the folder holding the list was synced (its path)
};

// How a batch is made durable (step 2 above).
enum class ESyncForm {
  Cheapest,    // PerFile when the machine holds more others' unsynced bytes than the batch's flushes cost
  PerFile,     // each file's data, then the folders that hold them (the merge: each folder)
  FileSystem,  // one sync of the cache folder's (the merge: the client folder's) file system
};

class CCacheJournal {
 public:
  using Observer = std::function<void(EStoreEvent event, const std::string& name)>;
  // `cacheFolder` gives the cache folder (ending with a separator) at the
  // moment a batch is written.
  // `cacheFolder` names the cache folder; the journal is opened in it
  // through `tree`, the client tree that holds it.
  CCacheJournal(std::function<std::string()> cacheFolder, std::function<const Platform::ClientTree&()> tree);
  ~CCacheJournal();
  CCacheJournal(const CCacheJournal&) = delete;
  CCacheJournal& operator=(const CCacheJournal&) = delete;

  // A batch is written once it holds this many bytes of files or this many
  // records, or its first record is this old.
  static constexpr uint64_t kBatchBytes = 64ull << 20;
  static constexpr size_t kBatchFiles = 2048;
  static constexpr std::chrono::milliseconds kMaxBatchAge{1000};
  // What a data sync of one file costs (its cache flush), in bytes of
  // others' data a sync of the file system would write instead. Per-file
  // syncs are paid by every batch, the others' bytes only by the first
  // file-system sync, so this errs high: on a virtual disk, the per-file
  // syncs of 20000 small files (issued 16 at once) took longer than one
  // file-system sync writing 1.5 GiB of another program's data.
  static constexpr uint64_t kFlushCostBytes = 2ull << 20;

  // For tests: sees every durable write (set before Start).
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  // For tests: one form for every batch and merge (set before Start).
  void SetSyncForm(ESyncForm form) { syncForm_ = form; }
  // Whether `paths` files or folders holding `bytes` of new data are made
  // durable one by one (true) or by one sync of their file system: the
  // form set, or the cheaper one (ESyncForm::Cheapest). Any thread.
  bool SyncsPerFile(uint64_t bytes, size_t paths) const;
  // Called on the writing thread, right after a write, sync or open of the
  // journal (its path) failed; set before Start.
  void SetFaultHandler(std::function<void(const std::string& path)> handler) { faultHandler_ = std::move(handler); }
  void Notify(EStoreEvent event, const std::string& name) const;

  // Starts the thread that writes batches as they become due. Without it,
  // records wait for Flush.
  bool Start();
  // Writes what is pending, ends the thread and closes the journal.
  void Stop();

  // A cache file of `bytes` bytes is complete under its own name: its
  // record (the entry's name and its server digest) is journaled with the
  // next batch.
  void Add(const std::string& name, const char digest[kDigestFieldSize], uint64_t bytes);
  // Syncs and journals every record added so far. False when a record
  // could not be written (logged; see TakeUnrecorded).
  bool Flush();
  // Flush, then close the journal: the merge reads it and removes its folder.
  void CloseFile();
  // Names whose record could not be written since the last call: their
  // files are not installed, whatever the store told the list in memory.
  std::vector<std::string> TakeUnrecorded();

  // Adds to `folders` the folder holding `path` and each folder above it up
  // to `base` (a folder under which `path` lies, ending with a separator),
  // stopping after the first one that `durable` holds (may be null): the
  // folders whose entries a file placed at `path` may have changed.
  static void AddFolders(const std::string& base, const std::string& path, std::set<std::string>& folders,
                         const std::set<std::string>* durable);

 private:
  struct SRecord {
    std::string Name;
    char Digest[kDigestFieldSize];
  };
  using Clock = std::chrono::steady_clock;

  bool BatchDueLocked() const;
  uint32_t ThreadMain();
  // Takes the pending records and writes them (under writeMutex_).
  bool WriteDue();
  // `fileBytes`: the bytes of the batch's files.
  bool WriteBatch(const std::vector<SRecord>& batch, uint64_t fileBytes);
  // Step 2 of the order above; false (logged) when a sync failed.
  bool SyncBatch(const std::string& folder, const std::vector<SRecord>& batch, uint64_t bytes);
  bool OpenFile(const std::string& folder);
  void Unrecorded(const std::vector<SRecord>& batch);
  void Fault(const std::string& path) const;

  const std::function<std::string()> cacheFolder_;
  const std::function<const Platform::ClientTree&()> tree_;
  Observer observer_;
  ESyncForm syncForm_ = ESyncForm::Cheapest;
  std::function<void(const std::string& path)> faultHandler_;

  std::mutex mutex_;  // guards everything down to unrecorded_
  std::condition_variable changed_;
  std::vector<SRecord> pending_;
  uint64_t pendingBytes_ = 0;
  Clock::time_point firstPending_{};
  bool stopping_ = false;
  std::vector<std::string> unrecorded_;

  std::mutex writeMutex_;  // guards the journal file and durableFolders_
  Platform::File file_;
  int64_t fileEnd_ = 0;
  // Cache folders synced since the journal was opened: their own names are
  // durable, so a later batch syncs no folder above them.
  std::set<std::string> durableFolders_;

  Platform::Thread thread_;
};

}  // namespace AssetArchive
