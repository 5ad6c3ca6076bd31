#pragma once
// The cache store: turns the fetched bytes of one entry into a complete,
// checked file in the cache folder (RootPath + "Cached\") and hands it to
// the journal. It owns the decode buffers, the journal of stored files, the
// claims on names being written and the disk-full state of a pass; the
// merge (MergeAidlt) that moves the cache into the client tree uses its
// file helpers and its journal.
//
// Callers: the store stage of a file task (a store worker) stores entries;
// the worker threads bind their decode buffers and start and stop the
// journal; the download thread and the host's thread read the disk-full
// state and clear it when a pass or a repair begins. The store knows no
// list: it is given the entry it stores, and that entry stays in place
// while the store runs.
//
// Threads:
// - The store workers alone write the cache files, several at once, each a
//   different file (the name claims keep two entries that name one file
//   apart). Each worker decodes into its own buffer: the first one into the
//   store's (which a caller off the workers, as a test, uses too), every
//   other one into the buffer its CWorkerBuffer holds.
// - The journal's own thread writes the records in synced batches (see
//   CacheJournal.h for the order of durable writes).
// - The disk-full flag is set by whichever thread first finds the disk full
//   (a store worker, the journal's thread, the host's thread in a merge) and
//   cleared when a pass or a repair begins (BeginPass).
// - The callbacks are given at construction and run on the thread that
//   stores: the name check must be safe from several workers at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveFormat.h"
#include "CoreBase/AssetArchive/CacheJournal.h"
#include "CoreBase/AssetArchive/Codec.h"
#include "CoreBase/AssetArchive/PieceStream.h"
#include "CoreBase/AssetArchive/Reporter.h"
#include "CoreBase/Foundation/MD5Checksum.h"
#include "Platform/System/ClientTree.h"
#include "Platform/System/File.h"

class CPathMng;

namespace AssetArchive {

// Decodes whose result fits go into a store worker's one buffer of this
// size; larger files pass through it in pieces.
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

class CCacheStore {
 public:
  // Accepts an entry's name before anything is written under it (reports
  // a refused one, naming `source`).
  using NameCheck = std::function<bool(const std::string& name, const char* source)>;
  // Tells the download side that `bytes` of fetched data have been taken
  // off its hands (the store backlog).
  using RoomRelease = std::function<void(uint32_t bytes)>;

  // `paths` and `reporter` are the creator's and outlive the store; the
  // client folder is read when a file is written, so the paths may still be
  // set after construction.
  CCacheStore(const CPathMng& paths, const CReporter& reporter, NameCheck acceptName,
              RoomRelease releaseRoom);
  CCacheStore(const CCacheStore&) = delete;
  CCacheStore& operator=(const CCacheStore&) = delete;

  // --- One entry (a store worker) -------------------------------------------
  // Decodes `entry` from its fetched bytes into the cache folder, checks its
  // digest and journals it; on success the entry's LocalMD5 is its server
  // digest. The entry must be Busy (handed over by the download thread); the
  // store clears Busy.
  bool InflateAndSaveFile(SAssetFileInfo& entry, const SharedBuffer& buffer);
  // The same from `size` fetched bytes at `data` (a file's part of a range).
  bool InflateAndSaveFile(SAssetFileInfo& entry, const uint8_t* data, size_t size);
  // One file of a fetched range: its entry and its part of the range.
  struct SFetchedFile {
    SAssetFileInfo* Entry = nullptr;
    const uint8_t* Data = nullptr;
    size_t Size = 0;
  };
  // The part of a range fetched from archive offset `base` (`size` bytes at
  // `data`) that holds `entry`'s bytes. Its Data is null, reported, when the
  // entry's bytes do not lie wholly inside the range: such an entry is not
  // stored (its Busy cleared by the store as for any file not stored).
  SFetchedFile TakeFromRange(SAssetFileInfo& entry, uint64_t base, const uint8_t* data, size_t size) const;
  // The files of one range, each stored as InflateAndSaveFile stores it. The
  // small ones are decoded side by side into the worker's decode buffer and
  // digested together (several at once in vector lanes); each is written,
  // and marked stored, only after its own digest matched. True when every
  // file was stored.
  bool InflateAndSaveFiles(std::span<const SFetchedFile> files);
  // The same from pieces that arrive while it writes (a large file): takes
  // them until the stream ends, releasing each from the store backlog -
  // every piece, whatever became of the file.
  bool StorePieces(SAssetFileInfo& entry, CPieceStream& pieces);

  // --- Cache files ------------------------------------------------------------
  // Opens the file an entry is written to: a new file in WritingFolder(),
  // renamed to RootPath + "Cached\" + name when its owner lets it go. Null
  // (reported) when it cannot be created.
  CachedFilePtr CreateCachedFile(const std::string& name);
  // Where cache files are written before their rename: side by side under
  // serial names, not in a copy of the client's folders, which would cost a
  // folder made per folder of the pass and one removed by the merge.
  std::string WritingFolder() const;
  // Opens `path` for writing, emptied; releasing the owner renames it to
  // `finalPath` (or removes it once discarded). Null, unreported, on failure.
  CachedFilePtr OpenTempFile(const std::string& path, const std::string& finalPath);
  // The client tree's file work (CPathMng::Tree): nothing below the client
  // folder is reached through a link, and a link or special file where a
  // file or folder goes fails as standing in the way.
  const Platform::ClientTree& Tree() const;
  bool MoveFileReplacing(const std::string& from, const std::string& to) const;
  bool CreateDirectoryTree(const std::string& path) const;
  bool DeleteDirectoryTree(const std::string& path) const;

  // --- The pass's disk state ------------------------------------------------
  // A pass or a repair begins: the disk is no longer known to be full and
  // nothing is waiting to be stored.
  void BeginPass();
  // Decoded bytes of the pass's files still to be stored (for the disk-full
  // report); added by the update pass before each file's task is queued.
  void AddBytesToStore(uint64_t bytes) { BytesToStore += bytes; }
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

  // --- Journal and decode buffers (the worker threads) ----------------------
  // The journal of stored files; the merge closes and reads it.
  CCacheJournal& Journal() { return CacheJournal; }
  // Starts the journal's thread, which stops the pass when the journal
  // cannot be written for want of space.
  bool StartJournal();
  // Writes every pending record, ends the journal's thread, closes it.
  void StopJournal() { CacheJournal.Stop(); }
  // Allocates the first worker's decode buffer ahead of the first store
  // (host's thread, before the workers start). False when it cannot be had;
  // the store then tries again when it decodes.
  bool AllocateDecodeBuffer();
  // For tests: the first worker's decode buffer, null until allocated.
  const uint8_t* DecodeBuffer() const { return FirstDecodeBuffer.get(); }

  // Gives the store worker on the calling thread its decode buffer while it
  // lives: worker 0 decodes into the store's own buffer, every other worker
  // into one this object holds. Not Ready() when that could not be had.
  class CWorkerBuffer {
   public:
    explicit CWorkerBuffer(size_t worker);
    ~CWorkerBuffer();
    CWorkerBuffer(const CWorkerBuffer&) = delete;
    CWorkerBuffer& operator=(const CWorkerBuffer&) = delete;
    bool Ready() const { return ready_; }

   private:
    std::unique_ptr<uint8_t[]> own_;
    bool ready_ = true;
  };

 private:
  friend class CEntryWriter;
  friend class CNameClaim;

  std::string RootPath() const;
  bool StoreEntry(SAssetFileInfo& entry, const uint8_t* data, size_t size);
  // The checks before an entry's bytes are written (name, size, coding);
  // false with the failure reported.
  bool CheckFetchedEntry(const SAssetFileInfo& entry, size_t size);
  // Decodes a file that fits the decode buffer into `dst`; null on failure.
  const uint8_t* DecodeEntry(const SAssetFileInfo& entry, const uint8_t* data, size_t size, uint8_t* dst);
  // A file's bytes, ready to write (see InflateAndSaveFiles).
  struct SReadyFile {
    SAssetFileInfo* Entry;
    const uint8_t* Bytes;  // FileSize bytes
  };
  // Digests the files together, then writes each under its name claim.
  bool StoreReadyFiles(const std::vector<SReadyFile>& files);
  // The end of one entry's store: stored or not, it is no longer Busy.
  bool EndStore(SAssetFileInfo& entry, bool stored);
  // Decodes a larger file through the decode buffer into its cache file.
  bool WriteDecodedPieces(const SAssetFileInfo& entry, const uint8_t* data, size_t size);
  // `digest`: the bytes' digest when known already, else null.
  bool WriteCachedFile(const SAssetFileInfo& entry, const uint8_t* data, const uint8_t* digest);
  void ReportDecodeFailure(const SAssetFileInfo& entry, const SDecodeResult& result);
  // A stored file must not announce more bytes than it has; the code must
  // be known. False with the failure reported.
  bool CheckEntryCoding(const SAssetFileInfo& entry);
  // The file's bytes digest to the list's digest; reported when not.
  bool CheckDigest(const SAssetFileInfo& entry, const uint8_t digest[16]);
  // The entry's file is in the cache: its digest is the installed one.
  void MarkStored(SAssetFileInfo& entry);
  // The calling worker's decode buffer (see CWorkerBuffer).
  uint8_t* WorkerDecodeBuffer();
  bool CloseAndRenameCachedFile(CCachedFile* file);
  void ReportDiskFull(uint64_t bytes);

  // The creator's; read-only here.
  const CPathMng& Paths;
  const CReporter& Reporter;
  const NameCheck AcceptName;
  const RoomRelease ReleaseRoom;

  // The first store worker's decode buffer (see CWorkerBuffer); allocated
  // before the workers start, or by the first decode.
  std::unique_ptr<uint8_t[]> FirstDecodeBuffer;
  // The journal of stored files and the order of durable writes.
  CCacheJournal CacheJournal;
  // Set by whichever thread first finds the disk full; cleared by
  // BeginPass.
  std::atomic<bool> DiskFull{false};
  // Decoded bytes of the pass's files not stored yet: set by the update
  // pass, lowered by the store workers, read for the disk-full report.
  std::atomic<uint64_t> BytesToStore{0};
  // The serial of the last file name taken in WritingFolder(); any thread.
  std::atomic<uint64_t> WritingSerial{0};
  // Names being written into the cache: two entries of one list may name
  // the same file, and their stores must not overlap. Under NameClaimMutex.
  std::mutex NameClaimMutex;
  std::condition_variable NameClaimReleased;
  std::set<std::string> NamesBeingStored;
};

}  // namespace AssetArchive
