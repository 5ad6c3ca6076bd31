/*
 * Turns paths with either separator into POSIX calls on files, folders and the user's own places.
 * The textual helpers (splitting, canonicalizing, checking a relative name) stay off the disk;
 * most of the others convert with ToNativePath just before the system call. The folder makers
 * build on each other: CreateFreshFolder makes its parents through CreateDirectories, and
 * RuntimeDir reaches CheckOwnFolder through PreparePrivateFolder. Failures come back as return
 * values, some with a text for the reader; MakeFolderChain and RenameReplacing also hand the error
 * code to NoteFileFault.
 */
#include "Platform/System/Path.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/File.h"
#include "Platform/System/Descriptors.h"

namespace Platform {

std::string ToNativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    // A Linux file name may really hold a backslash; such a file cannot be reached through a path
    // converted here.
    if (c == '\\') c = '/';
  }
  return out;
}

std::wstring ToNativePath(std::wstring_view path) {
  std::wstring out(path);
  for (wchar_t& c : out) {
    if (c == L'\\') c = L'/';
  }
  return out;
}

char NativeSeparator() { return '/'; }

bool FolderIsWritable(std::string_view path, std::string& why) {
  // Making or removing a name in a folder needs both write and search permission. AT_EACCESS asks
  // for the effective user, the one file calls are judged by, where plain access() asks for the
  // real one.
  if (::faccessat(AT_FDCWD, ToNativePath(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
  why = std::strerror(errno);
  return false;
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && IsSeparator(path[0]); }

std::string AbsolutePath(std::string_view path) {
  std::string native = ToNativePath(path);
  if (native.empty() || native[0] == '/') return native;
  char cwd[4096];
  // Without a current folder the relative path comes back as it is, so the result is not absolute
  // in every case. "." and ".." are not resolved either.
  if (::getcwd(cwd, sizeof cwd) == nullptr) return native;
  return std::string(cwd) + "/" + native;
}

std::string GetModulePath() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length must come from its result.
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string GetModuleDir() {
  std::string path = GetModulePath();
  return std::string(DirectoryPart(path));
}

std::string_view FileNamePart(std::string_view path) {
  size_t pos = path.find_last_of("\\/");
  return pos == std::string_view::npos ? path : path.substr(pos + 1);
}

std::string_view DirectoryPart(std::string_view path) {
  // The view returned points into the caller's characters and must not outlive them; GetModuleDir
  // copies it for that reason.
  size_t pos = path.find_last_of("\\/");
  return pos == std::string_view::npos ? std::string_view() : path.substr(0, pos + 1);
}

SplitPathParts SplitPath(std::string_view path) {
  SplitPathParts parts;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    parts.drive = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  parts.dir = std::string(DirectoryPart(path));
  std::string_view name = FileNamePart(path);
  // Only the last dot of the last component counts: "C:\a.d\b.tar.gz" gives "C:", "\a.d\", "b.tar"
  // and ".gz", while ".profile" has an empty fname and is all extension.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    parts.fname = std::string(name);
  } else {
    parts.fname = std::string(name.substr(0, dot));
    parts.ext = std::string(name.substr(dot));
  }
  return parts;
}

std::string CanonicalizePath(std::string_view path) {
  // One backslash anywhere in the input makes every separator of the output a backslash.
  const char sep = path.find('\\') != std::string_view::npos ? '\\' : '/';
  std::string prefix;
  if (path.size() >= 2 && path[1] == ':') {
    prefix = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  const bool absolute = !path.empty() && IsSeparator(path.front());
  const bool trailing = !path.empty() && IsSeparator(path.back());
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." removes the component before it. With none left it is dropped in an absolute path,
      // since nothing lies above the root, but kept in a relative one: "a/../../b/" becomes
      // "../b/".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = prefix;
  if (absolute) out += sep;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  // With no component left there is no trailing separator to add: "/a/../" gives "/", not "//",
  // and "a/../" gives an empty text.
  if (trailing && !parts.empty()) out += sep;
  return out;
}

bool IsSafeRelativePath(std::string_view name) {
  if (name.empty() || IsSeparator(name.front())) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    // Only a whole component equal to ".." is refused: "a\..\b" fails, "a/..b" passes.
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

namespace {
bool StatPath(std::string_view path, struct stat& st) {
  // stat follows links, so a link counts as what it points to and a dangling one as absent. Any
  // other failure, such as a parent that may not be searched, also reads as absent.
  return ::stat(ToNativePath(path).c_str(), &st) == 0;
}
}  // namespace

bool FileExists(std::string_view path) {
  struct stat st;
  return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat st;
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool PathExists(std::string_view path) {
  struct stat st;
  return StatPath(path, st);
}

bool CreateOneDirectory(std::string_view path) {
  return ::mkdir(ToNativePath(path).c_str(), 0755) == 0;
}

namespace {

// Makes `native` and whatever of its parents is missing, from the deepest
// level up: a folder whose parent exists costs one call, where trying every
// level from the top cost one per level of the path (an update makes a
// folder for each of hundreds of its files).
bool MakeFolderChain(const std::string& native) {
  if (::mkdir(native.c_str(), 0755) == 0) return true;
  int error = errno;
  // Only ENOENT points to a missing parent. For "/a/b/c" with just "/a" present, the first mkdir
  // fails, the recursion makes "/a/b", and the second mkdir makes "c". The test for slash > 0 ends
  // the climb below the root.
  if (error == ENOENT) {
    const size_t slash = native.rfind('/');
    if (slash != std::string::npos && slash > 0 && MakeFolderChain(native.substr(0, slash))) {
      if (::mkdir(native.c_str(), 0755) == 0) return true;
      error = errno;
    } else if (slash != std::string::npos && slash > 0) {
      return false;  // the parent's fault is noted
    }
  }
  // Another thread may have made it meanwhile; a file may hold the name.
  if (error == EEXIST) error = DirectoryExists(native) ? 0 : ENOTDIR;
  if (error == 0) return true;
  // Reached only at the level that failed; the levels above it in the recursion return without
  // noting, so the first cause is not overwritten.
  NoteFileFault(error);
  return false;
}

}  // namespace

bool CreateDirectories(std::string_view path) {
  std::string native = ToNativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // Trailing slashes had to go first, or the parent cut off at the last slash would be the folder
  // itself. "/" survives the trimming and succeeds, because mkdir reports EEXIST and the folder is
  // there.
  return !native.empty() && MakeFolderChain(native);
}

bool RemoveFile(std::string_view path) { return ::unlink(ToNativePath(path).c_str()) == 0; }

// Empties the folder open as `folder` (which it closes), depth first. Each
// name is removed relative to its folder, by the call its type needs, with
// the type the listing gives: the merge removes a cache folder of hundreds
// of folders after every pass. Links are removed, never followed. Whatever
// cannot be removed stays; the caller looks at what is left.
void EmptyFolder(int folder) {
  // On success the stream owns the descriptor and closedir closes it; only on failure must it be
  // closed by hand.
  DIR* handle = ::fdopendir(folder);
  if (handle == nullptr) {
    ::close(folder);
    return;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> owner(handle, ::closedir);
  while (const dirent* item = ::readdir(handle)) {
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool isFolder = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      struct stat st;
      // Some file systems give no type in the listing. If this look fails too, the name is treated
      // as a file.
      isFolder = ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder) {
      // The folder must be emptied before unlinkat can remove it. O_NOFOLLOW makes the open fail
      // if the name has become a link since it was listed. Each level of nesting holds one
      // descriptor open.
      const int below = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below >= 0) EmptyFolder(below);
    }
    ::unlinkat(folder, name, isFolder ? AT_REMOVEDIR : 0);
  }
}

bool RemoveTree(std::string_view path) {
  std::string native = ToNativePath(path);
  struct stat st;
  // A path that is already absent counts as removed; any other failure to look at it does not.
  if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    const int folder = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) EmptyFolder(folder);
    ::rmdir(native.c_str());
  } else {
    ::unlink(native.c_str());
  }
  // The answer comes from a fresh look, since the results of the removal calls above are ignored.
  return ::lstat(native.c_str(), &st) != 0;
}

namespace {

// `dir` is the place on disk and `prefix` the same place relative to the start; both grow
// together, so file "x" in "/r/a" is listed as "a/x". Names are appended in the folder's own
// order, and those found before a failure stay in `files`.
bool ListBelow(const std::string& dir, const std::string& prefix, std::vector<std::string>& files) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> owner(handle, ::closedir);
  while (const dirent* item = ::readdir(handle)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    // The entry's type comes with it on most file systems; a look at the
    // node itself is needed only where it does not.
    unsigned char type = item->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) return false;
      // DT_LNK stands here for everything that is neither a file nor a folder; the test below
      // refuses them all alike.
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG) {
      files.push_back(prefix + name);
    } else if (type != DT_DIR || !ListBelow(path, prefix + name + "/", files)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ListFilesBelow(std::string_view dir, std::vector<std::string>& files) {
  std::string native = ToNativePath(dir);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return ListBelow(native, {}, files);
}

bool RenameReplacing(std::string_view from, std::string_view to) {
  // rename works only within one file system; across two it fails with EXDEV, which is noted like
  // the other errors.
  if (::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0) return true;
  // A folder in the way of a file: EISDIR; of a folder: ENOTEMPTY or EEXIST.
  NoteFileFault(errno == ENOTEMPTY || errno == EEXIST ? EISDIR : errno);
  return false;
}

int64_t FreeDiskSpace(std::string_view path) {
  struct statvfs fs;
  if (::statvfs(ToNativePath(path).c_str(), &fs) != 0) return -1;
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000 blocks
  // of 4096 bytes give 4096000.
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_frsize);
}

bool SetReadOnly(std::string_view path, bool readOnly) {
  std::string native = ToNativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Read-only takes the write bit from owner, group and others, but undoing it gives back only the
  // owner's: 0664 becomes 0444, then 0644.
  mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  return ::chmod(native.c_str(), mode) == 0;
}

bool IsReadOnly(std::string_view path) {
  struct stat st;
  // A path that cannot be looked at reads as not read-only.
  return StatPath(path, st) && (st.st_mode & S_IWUSR) == 0;
}

int64_t FileSize(std::string_view path) {
  struct stat st;
  return StatPath(path, st) ? static_cast<int64_t>(st.st_size) : -1;
}

namespace {
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is unset, empty or relative gives the fallback.
  return (v != nullptr && *v == '/') ? std::string(v) : fallback;
}
}  // namespace

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd* pw = ::getpwuid(::getuid());
  return (pw != nullptr && pw->pw_dir != nullptr) ? pw->pw_dir : "/";
}

bool CheckOwnFolder(std::string_view path, bool mustBePrivate, std::string& error) {
  const std::string native(path);
  struct stat st{};
  // lstat looks at the name itself, so a link is refused even when it leads to a good folder.
  if (::lstat(native.c_str(), &st) != 0) {
    error = native + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = native + (S_ISLNK(st.st_mode) ? " is a symbolic link, not a folder" : " is not a folder");
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = native + " belongs to user id " + std::to_string(st.st_uid) + ", not to this user";
    return false;
  }
  // With mode 0755 the private check finds 0055 and refuses, while the milder one finds 0 and
  // accepts; 0775 leaves 0020 and fails both.
  const mode_t forbidden = mustBePrivate ? 0077 : 0022;
  if ((st.st_mode & forbidden) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    error = native + " is open to other users (mode " + mode + ")";
    return false;
  }
  return true;
}

bool CreateFreshFolder(std::string_view path, std::string& error) {
  std::string native = ToNativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // With a trailing slash left on, DirectoryPart would return the folder itself; it would be made
  // as a parent, and the mkdir below would then fail with EEXIST.
  const std::string_view parent = DirectoryPart(native);
  if (!parent.empty() && !CreateDirectories(parent)) {
    error = std::string(parent) + " cannot be made: " + std::strerror(errno);
    return false;
  }
  // mkdir is itself the test for an existing name, which leaves no gap between looking and making.
  if (::mkdir(native.c_str(), 0700) != 0) {
    error = native + " cannot be made anew: " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string OtherOwnerOf(std::string_view path) {
  struct stat st{};
  if (::stat(ToNativePath(path).c_str(), &st) != 0 || st.st_uid == ::geteuid()) return {};
  std::string owner;
  // getpwuid_r puts the entry's texts in this buffer, so it must live until the name is copied. A
  // user id without an entry is shown by number alone.
  std::vector<char> buffer(16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    owner = std::string(found->pw_name) + " ";
  }
  return owner + "(user id " + std::to_string(st.st_uid) + ")";
}

bool PreparePrivateFolder(std::string_view path, std::string& error) {
  const std::string native(path);
  // EEXIST is no failure yet: CheckOwnFolder decides whether what holds the name will do.
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
    error = native + ": " + std::strerror(errno);
    return false;
  }
  return CheckOwnFolder(native, true, error);
}

std::string RuntimeDir(std::string& error) {
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v != nullptr && *v == '/' && DirectoryExists(v)) return v;
  const std::string dir = "/tmp/vantor-" + std::to_string(::getuid());
  if (PreparePrivateFolder(dir, error)) return dir;
  error = "the runtime folder is refused: " + error;
  return {};
}

std::string RuntimeDir() {
  std::string error;
  std::string dir = RuntimeDir(error);
  // The reason goes in as an argument, so a '%' in a path is not read as a conversion.
  if (dir.empty()) PLATFORM_ERROR("%s", error.c_str());
  return dir;
}

std::string ConfigHomeDir() { return EnvOr("XDG_CONFIG_HOME", HomeDir() + "/.config"); }

std::string DataHomeDir() { return EnvOr("XDG_DATA_HOME", HomeDir() + "/.local/share"); }

}  // namespace Platform
