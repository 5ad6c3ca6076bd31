#include "Platform/System/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "Platform/System/Descriptors.h"
#include "Platform/System/Path.h"

namespace Platform {

namespace {
thread_local FileFault tLastFault = FileFault::None;

// Passes a call's result through, noting errno when it failed.
bool Noted(bool succeeded) {
  if (!succeeded) NoteFileFault(errno);
  return succeeded;
}
}  // namespace

FileFault FaultOfError(int error) {
  switch (error) {
    case 0: return FileFault::None;
    case ENOSPC:
    case EDQUOT: return FileFault::DiskFull;
    case EISDIR: return FileFault::IsFolder;
    case ENOTDIR: return FileFault::NotFolder;
    default: return FileFault::Other;
  }
}

void NoteFileFault(int error) { tLastFault = FaultOfError(error); }

void NoteFileFault(FileFault fault) { tLastFault = fault; }

FileFault LastFileFault() { return tLastFault; }

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int OpenFlagsOf(FileAccess access, FileDisposition disposition) {
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
    default: return -1;
  }
  switch (disposition) {
    case FileDisposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case FileDisposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case FileDisposition::OpenExisting: break;
    case FileDisposition::OpenAlways: flags |= O_CREAT; break;
    case FileDisposition::TruncateExisting: flags |= O_TRUNC; break;
    default: return -1;
  }
  return flags;
}

bool File::Open(std::string_view path, FileAccess access, FileDisposition disposition,
                bool sequential) {
  Close();
  const int flags = OpenFlagsOf(access, disposition);
  if (flags < 0) return false;
  std::string native = ToNativePath(path);
  do {
    fd_ = ::open(native.c_str(), flags, 0644);
  } while (fd_ < 0 && errno == EINTR);
  if (!Noted(fd_ >= 0)) return false;
  // A folder opens for reading only (writing fails with EISDIR), so only
  // then does the check cost a call.
  struct stat st;
  if (access == FileAccess::Read && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
    Close();
    return false;
  }
  if (sequential) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {
// Repeats read(2) or write(2) until `size` bytes moved, the end of the file,
// or an error; a call interrupted by a signal is repeated.
template <class Buffer, class Op>
size_t TransferAll(int fd, Buffer* buffer, size_t size, Op op) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = op(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
}  // namespace

size_t File::Read(void* buffer, size_t size) {
  if (fd_ < 0) return 0;
  return TransferAll(fd_, static_cast<char*>(buffer), size, ::read);
}

size_t File::Write(const void* buffer, size_t size) {
  if (fd_ < 0) return 0;
  const size_t written = TransferAll(fd_, static_cast<const char*>(buffer), size, ::write);
  // The loop ends on the write(2) that failed: errno is its.
  Noted(written == size);
  return written;
}

int64_t File::Seek(int64_t distance, SeekOrigin origin) {
  if (fd_ < 0) return -1;
  int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR
                                                                                      : SEEK_END;
  return static_cast<int64_t>(::lseek(fd_, static_cast<off_t>(distance), whence));
}

int64_t File::Tell() { return Seek(0, SeekOrigin::Current); }

int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// Writes go straight to the kernel (no user-space buffer), so there is
// nothing to hand over; durability is Sync's job.
bool File::Flush() { return fd_ >= 0; }

namespace {
std::atomic<uint64_t> g_completedSyncs{0};

bool Counted(bool synced) {
  if (synced) g_completedSyncs.fetch_add(1, std::memory_order_relaxed);
  return synced;
}

// Opens `path` read-only with `flags` added, runs `sync` (fsync, fdatasync
// or syncfs) on it and closes it. Returns 0, or the errno of the call that
// failed.
int SyncByName(std::string_view path, int flags, int (*sync)(int)) {
  const std::string native = ToNativePath(path.empty() ? std::string_view(".") : path);
  int fd;
  do {
    // Non-blocking: a FIFO put where a written file was must fail its sync,
    // not hold the writer until someone opens its other end.
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int error = sync(fd) == 0 ? 0 : errno;
  ::close(fd);
  Counted(error == 0);
  return error;
}

// SyncByName on a folder, its fault noted.
bool SyncFolderNoted(std::string_view path, int (*sync)(int)) {
  const int error = SyncByName(path, O_DIRECTORY, sync);
  if (error != 0) NoteFileFault(error);
  return error == 0;
}

// SyncByName for every path, on up to kParallelSyncs threads (the caller's
// among them): each thread opens one path at a time. The fault of the first
// path that failed is noted on the calling thread, where its caller reads it.
std::vector<std::string> SyncEach(std::span<const std::string> paths, int flags, int (*sync)(int)) {
  std::vector<int> errors(paths.size(), 0);  // each slot written by the one thread that took its path
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();) {
      errors[i] = SyncByName(paths[i], flags, sync);
    }
  };
  {
    std::vector<std::jthread> helpers;
    const size_t wanted = std::min(paths.size(), kParallelSyncs);
    for (size_t t = 1; t < wanted; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads only take longer
      }
    }
    work();
  }  // the helpers are joined here
  std::vector<std::string> failed;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (errors[i] == 0) continue;
    if (failed.empty()) NoteFileFault(errors[i]);
    failed.push_back(paths[i]);
  }
  return failed;
}
}  // namespace

bool File::Sync() { return Counted(fd_ >= 0 && Noted(::fsync(fd_) == 0)); }

bool File::SyncData() { return Counted(fd_ >= 0 && Noted(::fdatasync(fd_) == 0)); }

bool SyncFileSystemOf(std::string_view path) { return SyncFolderNoted(path, &::syncfs); }

uint64_t UnsyncedBytesOfMachine() {
  std::string meminfo;
  // Its size reads as 0: only the bounded reader, which reads to the end, takes it.
  if (ReadWholeFileUpTo("/proc/meminfo", meminfo, 1u << 20) != ReadWholeResult::Ok) return 0;
  const size_t at = meminfo.find("\nDirty:");
  if (at == std::string::npos) return 0;
  return std::strtoull(meminfo.c_str() + at + 7, nullptr, 10) * 1024;  // given in kB
}

std::vector<std::string> SyncFilesData(std::span<const std::string> paths) {
  return SyncEach(paths, 0, &::fdatasync);
}

bool SyncDirectory(std::string_view path) { return SyncFolderNoted(path, &::fsync); }

std::vector<std::string> SyncDirectories(std::span<const std::string> paths) {
  return SyncEach(paths, O_DIRECTORY, &::fsync);
}

uint64_t CompletedSyncs() { return g_completedSyncs.load(std::memory_order_relaxed); }

bool File::Truncate(int64_t size) { return fd_ >= 0 && Noted(::ftruncate(fd_, size) == 0); }

namespace {
template <class Container>
bool ReadAll(std::string_view path, Container& out) {
  File f;
  if (!f.Open(path, FileAccess::Read, FileDisposition::OpenExisting, true)) return false;
  int64_t size = f.Size();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  size_t n = f.Read(out.data(), out.size());
  out.resize(n);
  return n == static_cast<size_t>(size);
}
}  // namespace

bool ReadWholeFile(std::string_view path, std::vector<uint8_t>& out) { return ReadAll(path, out); }
bool ReadWholeFile(std::string_view path, std::string& out) { return ReadAll(path, out); }

ReadWholeResult ReadWholeFileUpTo(std::string_view path, std::string& out, uint64_t maxBytes) {
  out.clear();
  File f;
  errno = 0;  // a folder fails to open without an error of open(2) of its own
  if (!f.Open(path, FileAccess::Read, FileDisposition::OpenExisting, true))
    return errno == ENOENT ? ReadWholeResult::Missing : ReadWholeResult::Failed;
  const int64_t size = f.Size();
  if (size < 0) return ReadWholeResult::Failed;
  if (static_cast<uint64_t>(size) > maxBytes) return ReadWholeResult::TooLarge;
  // One byte more than the size seen tells a file that grew meanwhile; the
  // limit holds for what was read, not for the size first seen.
  const size_t limit = static_cast<size_t>(std::min<uint64_t>(maxBytes, SIZE_MAX - 1));
  std::string data(static_cast<size_t>(size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    const size_t n = f.Read(data.data() + got, data.size() - got);
    got += n;
    if (got > limit) return ReadWholeResult::TooLarge;
    if (got < data.size()) break;  // the end of the file (or a failed read)
    data.resize(std::min(data.size() * 2, limit + 1));
  }
  if (got < static_cast<size_t>(size)) return ReadWholeResult::Failed;  // it ended short
  data.resize(got);
  out = std::move(data);
  return ReadWholeResult::Ok;
}

bool WriteWholeFile(std::string_view path, const void* data, size_t size) {
  File f;
  if (!f.Open(path, FileAccess::Write, FileDisposition::CreateAlways)) return false;
  return f.Write(data, size) == size;
}

bool WritePrivateFile(std::string_view path, const void* data, size_t size, bool replace) {
  const std::string native = ToNativePath(path);
  // Replacing goes through a new file of mode 0600 and a rename, so that
  // the key never sits in a file others may read, not even for a moment.
  const std::string target = replace ? native + ".new" : native;
  if (replace) ::unlink(target.c_str());
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  File f;
  f.fd_ = fd;
  const bool written = f.Write(data, size) == size && f.Sync();
  f.Close();
  if (!written || (replace && !RenameReplacing(target, native))) {
    ::unlink(target.c_str());
    return false;
  }
  return true;
}

bool IsPrivateFile(std::string_view path) {
  struct stat st {};
  return ::stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

}  // namespace Platform
