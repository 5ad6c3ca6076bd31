/*
 * Does file work below one folder by starting each lookup from a descriptor held on that folder. A
 * caller's path is first compared as text with the root and cut to a relative name; the folders on
 * its way are then resolved by openat2. Calls that act on a name rather than on an open file
 * resolve only the parent and use the *at functions on the last name, so a link there is handled
 * as itself. Open must have succeeded first: with no root descriptor, every path is refused. The
 * public calls change no member apart from Open, Close and the moves.
 */
#include "Platform/System/ClientTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "Platform/System/Descriptors.h"
#include "Platform/System/Path.h"

namespace Platform {

namespace {

// A descriptor closed when it goes (for the folders resolved on the way).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor to the caller; the destructor then finds -1 and closes nothing.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A link anywhere on the path (ELOOP under RESOLVE_NO_SYMLINKS) or a path
// that would leave the root (EXDEV under RESOLVE_BENEATH) stands in the way
// as a special file does; other errors keep their usual meaning.
void NoteResolveFault(int error) {
  if (error == ELOOP || error == EXDEV) {
    NoteFileFault(FileFault::NotPlain);
  } else {
    NoteFileFault(error);
  }
}

// Returns the descriptor, or -1 with errno set, and notes no fault itself, so that Open can use it
// as a probe and word its own error.
long OpenBeneath(int root, const char* relative, int flags, unsigned mode) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a nonzero mode with EINVAL when nothing is to be created, so the mode is
  // passed on only with O_CREAT.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    // EAGAIN means that a rename or mount change elsewhere kept the kernel from vouching for the
    // path; trying again is the expected answer.
    fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return fd;
}

bool IsPlain(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

}  // namespace

ClientTree::~ClientTree() { Close(); }

// The source is left with -1, so its destructor cannot close the descriptor that now belongs here.
ClientTree::ClientTree(ClientTree&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), root_(std::move(other.root_)) {}

ClientTree& ClientTree::operator=(ClientTree&& other) noexcept {
  // Moving a tree onto itself must skip Close, which would drop the descriptor about to be taken.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    root_ = std::move(other.root_);
  }
  return *this;
}

bool ClientTree::Open(std::string_view root, std::string& error) {
  Close();
  const std::string native = ToNativePath(root);
  // O_PATH needs no read permission on the folder; the descriptor serves only as the starting
  // point of later lookups.
  const int fd = ::open(native.empty() ? "." : native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "the client folder " + native + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  // One resolution tells whether the kernel confines paths at all.
  const long probe = OpenBeneath(fd, ".", O_PATH | O_DIRECTORY, 0);
  if (probe < 0) {
    // Saved at once, since the close below may overwrite errno.
    const int why = errno;
    ::close(fd);
    error = "the client folder " + native + " cannot be written safely: " +
            (why == ENOSYS || why == EPERM
                 ? std::string("this system does not resolve paths beneath a folder (openat2, Linux 5.6 or later)")
                 : std::string(std::strerror(why)));
    return false;
  }
  ::close(static_cast<int>(probe));
  // The members are set only after the probe has passed, so a failed Open leaves the tree closed.
  // The root is kept as the caller wrote it because Relative compares text.
  fd_ = fd;
  root_ = std::string(root);
  return true;
}

void ClientTree::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  root_.clear();
}

// A purely textual test that touches no file. With the root "/games/client/", the path
// "/games/client\data\a.txt" gives "data/a.txt", and "/games/client" itself gives ".". Letters
// must match exactly, while either separator matches the other.
bool ClientTree::Relative(std::string_view path, std::string& relative) const {
  if (fd_ < 0) return false;
  std::string_view root = root_;
  while (!root.empty() && IsSeparator(root.back())) root.remove_suffix(1);
  if (path.size() < root.size()) return false;
  for (size_t i = 0; i < root.size(); ++i) {
    if (path[i] != root[i] && !(IsSeparator(path[i]) && IsSeparator(root[i]))) return false;
  }
  std::string_view rest = path.substr(root.size());
  if (!rest.empty() && !IsSeparator(rest.front())) return false;  // "/games/client2" is not below "/games/client"
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
  relative = rest.empty() ? std::string(".") : ToNativePath(rest);
  return true;
}

int ClientTree::Resolve(const std::string& relative, int flags, unsigned mode) const {
  const long fd = OpenBeneath(fd_, relative.c_str(), flags, mode);
  if (fd < 0) {
    NoteResolveFault(errno);
    return -1;
  }
  return static_cast<int>(fd);
}

// For "data/maps/a.txt" this opens "data/maps" and sets the leaf to "a.txt". For "a.txt" it
// returns the tree's own descriptor with `owned` false, and the caller must not close that one.
int ClientTree::ResolveParent(const std::string& relative, std::string& leaf, bool& owned) const {
  const size_t slash = relative.rfind('/');
  owned = slash != std::string::npos;
  leaf = owned ? relative.substr(slash + 1) : relative;
  if (!owned) return fd_;
  return Resolve(relative.substr(0, slash), O_PATH | O_DIRECTORY);
}

bool ClientTree::OpenFile(File& file, std::string_view path, FileAccess access, FileDisposition disposition,
                          bool sequential) const {
  // Whatever the File held is closed first, so after a failure it is not left on the earlier file.
  file.Close();
  std::string relative;
  if (!Relative(path, relative)) {
    NoteFileFault(FileFault::Other);
    return false;
  }
  const int flags = OpenFlagsOf(access, disposition);
  if (flags < 0) return false;
  // A FIFO must not hold the open; cleared below for a regular file.
  Fd fd(Resolve(relative, flags | O_NONBLOCK, 0644));
  if (fd.Get() < 0) {
    // A FIFO without a reader answers a non-blocking open for writing so.
    if (errno == ENXIO) NoteFileFault(FileFault::NotPlain);
    return false;
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) {
    NoteFileFault(errno);
    return false;
  }
  // The type is asked of the open descriptor, not of the path, so the answer holds for the very
  // file that will be read or written, even if the name is replaced meanwhile.
  if (!S_ISREG(st.st_mode)) {
    NoteFileFault(S_ISDIR(st.st_mode) ? FileFault::IsFolder : FileFault::NotPlain);
    return false;
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  if (sequential) ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  file.fd_ = fd.Release();
  return true;
}

ClientTree::Kind ClientTree::KindOf(std::string_view path) const {
  std::string relative, leaf;
  if (!Relative(path, relative)) return Kind::Missing;
  bool owned = false;
  const int parent = ResolveParent(relative, leaf, owned);
  if (parent < 0) return Kind::Missing;
  // The holder gets -1 when the parent is the root's own descriptor; closing that would break
  // every later call on the tree.
  Fd holder(owned ? parent : -1);
  struct stat st;
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Missing;
  return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

int64_t ClientTree::FileSize(std::string_view path) const {
  std::string relative;
  if (!Relative(path, relative)) return -1;
  // O_PATH reaches the file's metadata without opening its contents, so a FIFO or device is not
  // touched and read permission on the file is not needed.
  Fd fd(Resolve(relative, O_PATH));
  struct stat st;
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool ClientTree::Rename(std::string_view from, std::string_view to) const {
  std::string fromRelative, toRelative, fromLeaf, toLeaf;
  if (!Relative(from, fromRelative) || !Relative(to, toRelative)) {
    NoteFileFault(FileFault::Other);
    return false;
  }
  bool fromOwned = false, toOwned = false;
  const int fromParent = ResolveParent(fromRelative, fromLeaf, fromOwned);
  if (fromParent < 0) return false;
  // Both parents stay open until the end of the function, as the check after a failed rename still
  // uses the target's.
  Fd fromHolder(fromOwned ? fromParent : -1);
  const int toParent = ResolveParent(toRelative, toLeaf, toOwned);
  if (toParent < 0) return false;
  Fd toHolder(toOwned ? toParent : -1);
  if (::renameat(fromParent, fromLeaf.c_str(), toParent, toLeaf.c_str()) == 0) return true;
  // A folder in the way of a file: EISDIR; of a folder: ENOTEMPTY or EEXIST.
  const int error = errno;
  struct stat st;
  if (error == ENOTDIR && ::fstatat(toParent, toLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsPlain(st.st_mode)) {
    NoteFileFault(FileFault::NotPlain);  // a folder moved onto a link or a FIFO
  } else {
    // ENOTEMPTY and EEXIST are reported as EISDIR, so a folder in the way reads the same whether a
    // file or a folder was being moved.
    NoteFileFault(error == ENOTEMPTY || error == EEXIST ? EISDIR : error);
  }
  return false;
}

bool ClientTree::RemoveFile(std::string_view path) const {
  std::string relative, leaf;
  // The root itself is refused here and in RemoveTree: its name is "." and it has no parent within
  // the tree.
  if (!Relative(path, relative) || relative == ".") return false;
  bool owned = false;
  const int parent = ResolveParent(relative, leaf, owned);
  if (parent < 0) return false;
  Fd holder(owned ? parent : -1);
  return ::unlinkat(parent, leaf.c_str(), 0) == 0;
}

bool ClientTree::RemoveTree(std::string_view path) const {
  std::string relative, leaf;
  if (!Relative(path, relative) || relative == ".") return false;
  bool owned = false;
  const int parent = ResolveParent(relative, leaf, owned);
  // A path whose folders cannot be resolved has nothing below the root to remove.
  if (parent < 0) return errno == ENOENT;
  Fd holder(owned ? parent : -1);
  struct stat st;
  // Something already absent counts as removed; another error means that its state is unknown, and
  // so a failure.
  if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW covers the moment since the check above: if a link has taken the folder's place,
    // the open fails and its target is not emptied.
    const int folder = ::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) EmptyFolder(folder);
    ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
  } else {
    ::unlinkat(parent, leaf.c_str(), 0);
  }
  // The results of the removals are not looked at; what decides is whether the name can still be
  // found afterwards.
  return ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

// As the path function of that name does, from the deepest level up: a
// folder whose parent exists costs one call.
bool ClientTree::MakeFolderChain(const std::string& relative) const {
  std::string leaf;
  bool owned = false;
  int parent = ResolveParent(relative, leaf, owned);
  if (parent < 0) {
    // With only "a" present, "a/b/c" fails on the missing "a/b", so the call repeats for "a/b",
    // makes it below "a", and then returns to make "c". The recursion ends at the latest at a name
    // without a slash, whose parent is the open root.
    if (errno != ENOENT || !MakeFolderChain(relative.substr(0, relative.rfind('/')))) return false;
    parent = ResolveParent(relative, leaf, owned);  // its parent is there now
    if (parent < 0) return false;
  }
  Fd holder(owned ? parent : -1);
  if (::mkdirat(parent, leaf.c_str(), 0755) == 0) return true;
  int error = errno;
  if (error == EEXIST) {
    // Another thread may have made it meanwhile; a file or a link may hold the name.
    struct stat st;
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) return true;
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      NoteFileFault(FileFault::NotPlain);
      return false;
    }
    // Reached when a regular file holds the name, or when the name vanished again after mkdirat.
    error = ENOTDIR;
  }
  NoteFileFault(error);
  return false;
}

bool ClientTree::MakeFolders(std::string_view path) const {
  std::string relative;
  if (!Relative(path, relative)) {
    NoteFileFault(FileFault::Other);
    return false;
  }
  return relative == "." || MakeFolderChain(relative);
}

namespace {

// The regular files below the folder open as `folder` (which it closes).
bool ListBelowAt(int folder, const std::string& prefix, std::vector<std::string>& files) {
  DIR* handle = ::fdopendir(folder);
  if (handle == nullptr) {
    ::close(folder);
    return false;
  }
  // The DIR now owns `folder`, which stays usable for the calls below until closedir runs on
  // return.
  std::unique_ptr<DIR, int (*)(DIR*)> owner(handle, ::closedir);
  while (const dirent* item = ::readdir(handle)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = item->d_type;
    // Some file systems do not report the type with the entry, so it is looked up. DT_LNK stands
    // here for anything that is neither file nor folder, and fails the listing below.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      files.push_back(prefix + name);
      continue;
    }
    if (type != DT_DIR) return false;
    const int below = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The call takes over `below` and closes it. The prefix grows by one level, so "a.txt" inside
    // "maps" is listed as "maps/a.txt". One descriptor stays open per level of depth.
    if (below < 0 || !ListBelowAt(below, prefix + name + "/", files)) return false;
  }
  return true;
}

}  // namespace

bool ClientTree::ListFilesBelow(std::string_view dir, std::vector<std::string>& files) const {
  std::string relative;
  if (!Relative(dir, relative)) return false;
  const int folder = Resolve(relative, O_RDONLY | O_DIRECTORY);
  // The empty prefix makes the names relative to `dir`, not to the root.
  return folder >= 0 && ListBelowAt(folder, {}, files);
}

}  // namespace Platform
