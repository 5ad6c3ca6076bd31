#pragma once
// A file handle (RAII). Opening follows CreateFile's vocabulary so that the
// callers keep the dispositions they are written with; share modes have no
// effect on Linux (every open file can be read and written by others).
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace Platform {

enum class FileAccess { Read = 1, Write = 2, ReadWrite = 3 };

enum class FileDisposition {
  CreateNew = 1,         // fails when it exists
  CreateAlways = 2,      // creates or truncates
  OpenExisting = 3,      // fails when missing
  OpenAlways = 4,        // creates when missing
  TruncateExisting = 5,  // fails when missing, truncates
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

// Why a file call failed, in the terms its callers act on: a full disk
// stops the work that would only fail the same way again; a folder in the
// way of a file, or a file in the way of a folder, names a place the player
// must clear.
enum class FileFault {
  None,
  DiskFull,   // no space or the user's quota is used up (ENOSPC, EDQUOT)
  IsFolder,   // the path is a folder (EISDIR, or a rename onto a folder)
  NotFolder,  // a folder of the path is a file (ENOTDIR)
  NotPlain,   // a link, FIFO, socket or device where a tree's file or folder goes (ClientTree)
  Other,
};
// The fault of the last failed call of this thread among File's Open,
// Write, Sync, SyncData and Truncate, SyncFilesData, SyncFileSystemOf, SyncDirectory,
// SyncDirectories, CreateDirectories, RenameReplacing and ClientTree's calls (for the calls that
// sync many paths: the first path that failed). Read it right after the failure:
// a later failure replaces it. Each thread has its own.
FileFault LastFileFault();
// What an `errno` value means as a fault (kept for the calls above).
FileFault FaultOfError(int error);
void NoteFileFault(int error);
void NoteFileFault(FileFault fault);

// One owner; movable, not copyable. Not thread-safe: one thread uses a File at a time.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` ('\' or '/'). New files get mode 0644. `sequential` hints
  // that the file is read front to back.
  bool Open(std::string_view path, FileAccess access, FileDisposition disposition,
            bool sequential = false);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads up to `size` bytes (retrying short reads until EOF); returns the
  // count read, 0 at EOF or on failure.
  size_t Read(void* buffer, size_t size);
  // Writes all `size` bytes; returns the count written (less only on failure).
  size_t Write(const void* buffer, size_t size);
  // Returns the new position, or -1.
  int64_t Seek(int64_t distance, SeekOrigin origin);
  int64_t Tell();
  int64_t Size() const;
  bool Flush();     // hands the data to the OS (no fsync: see the callers)
  bool Sync();      // fsync: data and every attribute on the disk
  bool SyncData();  // fdatasync: the data, and what is needed to read it back
  bool Truncate(int64_t size);

 private:
  friend class ClientTree;
  friend bool WritePrivateFile(std::string_view path, const void* data, size_t size, bool replace);
// Whether a path is a regular file that only its owner may read or write
// (as WritePrivateFile makes it): what a secret's file must be.
bool IsPrivateFile(std::string_view path);
  int fd_ = -1;
};

// Durability in batches. A file's bytes, its name and the renames of a
// folder survive a power cut only once synced. Syncing only the paths a
// writer wrote waits for nothing of other programs (a sync of the whole file
// system waits for all their unsynced writes too) but costs the disk a cache
// flush per file (merged when the syncs are issued together); a sync of the
// whole file system costs one.
constexpr size_t kParallelSyncs = 16;
// Makes the data of each file durable, with what is needed to read it back
// (fdatasync: a new size and new blocks too, not the file's name). The files
// are opened by name (read-only, close-on-exec), at most kParallelSyncs at a
// time, and synced on as many threads. Returns the paths that could not be
// opened or synced; empty when every one is durable.
std::vector<std::string> SyncFilesData(std::span<const std::string> paths);
// Syncs every file and folder of the file system that holds the folder
// `path` (syncfs): written data, creations and renames - also every other
// program's unsynced writes there, which it waits for. One call, one commit:
// when those are few, the cheapest way to make many new files durable.
bool SyncFileSystemOf(std::string_view path);
// Bytes written by any program on this machine that are not on the disk
// yet and not being written (Dirty of /proc/meminfo; 0 when unknown): what
// a sync of a whole file system may have to write besides one's own.
uint64_t UnsyncedBytesOfMachine();
// Syncs a folder's own entries (fsync on the folder): a file created or
// renamed in it keeps its name after a power cut.
bool SyncDirectory(std::string_view path);
// The same for many folders at once (as SyncFilesData); returns the ones
// that failed.
std::vector<std::string> SyncDirectories(std::span<const std::string> paths);
// Data syncs completed by this process (File::Sync, File::SyncData and the
// calls above, one per path): for diagnostics and tests that check a sync
// took place.
uint64_t CompletedSyncs();

// Reads a whole file. False when it cannot be opened or read.
bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& out);
bool ReadWholeFile(std::string_view path, std::string& out);
// Reads a whole file of at most `maxBytes` bytes, for readers that must not
// hold whatever lies at a path. Ok only when every byte up to the end of the
// file was read: a larger file (also one that grows past the limit while it is
// read) is TooLarge, a read that ends short is Failed; `out` is then empty.
enum class ReadWholeResult { Ok, Missing, Failed, TooLarge };
ReadWholeResult ReadWholeFileUpTo(std::string_view path, std::string& out, uint64_t maxBytes);
// Writes a whole file (created or truncated).
bool WriteWholeFile(std::string_view path, const void* data, size_t size);
inline bool WriteWholeFile(std::string_view path, std::string_view text) {
  return WriteWholeFile(path, text.data(), text.size());
}
// Writes a secret into a new file of mode 0600 (owner only), synced. An
// existing file makes it fail unless `replace`, which replaces it whole by
// a rename. False (nothing left behind) when it cannot.
bool WritePrivateFile(std::string_view path, const void* data, size_t size, bool replace);
// Whether a path is a regular file that only its owner may read or write
// (as WritePrivateFile makes it): what a secret's file must be.
bool IsPrivateFile(std::string_view path);

}  // namespace Platform
