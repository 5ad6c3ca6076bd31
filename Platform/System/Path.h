#pragma once
// Paths. The launcher builds paths the Windows way, with '\' in its literals;
// every function here accepts both '\' and '/' as separators and uses '/' on
// disk. Paths are narrow ANSI strings unless the name says otherwise.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// '\' -> '/' (what the OS is handed, and what texts and stored paths
// show the player and the operator).
std::string ToNativePath(std::string_view path);
std::wstring ToNativePath(std::wstring_view path);
// Whether a path names its place without a current folder ("/x", and on
// Windows "C:\x" and "\\server\x").
bool IsAbsolutePath(std::string_view path);
// The separator of this platform's paths ('/').
char NativeSeparator();
// `path` in the native form, relative ones taken below the current folder.
std::string AbsolutePath(std::string_view path);

// Full path of the running executable (/proc/self/exe) and its folder with a
// trailing '/'.
std::string GetModulePath();
std::string GetModuleDir();

// Last component (after the last separator) and everything before it
// (separator included).
std::string_view FileNamePart(std::string_view path);
std::string_view DirectoryPart(std::string_view path);

// _splitpath: drive ("C:" or empty), directory (with trailing separator),
// file name without extension, extension with its dot.
struct SplitPathParts {
  std::string drive, dir, fname, ext;
};
SplitPathParts SplitPath(std::string_view path);

// PathCanonicalize: resolves "." and ".." components textually; separators
// are kept as '\' when the input used them, else '/'.
std::string CanonicalizePath(std::string_view path);

// A name that comes from outside (a server list, a journal) is safe to put
// under a root when it is relative, has no drive letter and no ".." component.
bool IsSafeRelativePath(std::string_view name);

bool FileExists(std::string_view path);       // a regular file (or any non-directory)
bool DirectoryExists(std::string_view path);
bool PathExists(std::string_view path);       // anything
// Creates one directory level. False when it exists already or cannot be made.
bool CreateOneDirectory(std::string_view path);
// Creates every missing level; true when the directory exists afterwards.
bool CreateDirectories(std::string_view path);
bool RemoveFile(std::string_view path);
// Removes a directory and everything below it; true when it is gone.
bool RemoveTree(std::string_view path);
// The regular files below `dir`, as paths relative to it with '/'
// separators. False when the folder cannot be read or holds anything but
// files and folders (a link, a device).
bool ListFilesBelow(std::string_view dir, std::vector<std::string>& files);
// rename(2): replaces an existing destination file atomically.
bool RenameReplacing(std::string_view from, std::string_view to);
// Clears the owner's write bit (what Windows calls read-only) or sets it.
bool SetReadOnly(std::string_view path, bool readOnly);
bool IsReadOnly(std::string_view path);
// Size of a file, or -1.
int64_t FileSize(std::string_view path);
// Bytes an unprivileged user may still write on the file system holding
// `path`, or -1 when it cannot be asked.
int64_t FreeDiskSpace(std::string_view path);

// Whether this process may create and remove names in the folder `path`;
// false with the system's reason ("Permission denied", "Read-only file
// system") in `why`.
bool FolderIsWritable(std::string_view path, std::string& why);

// Whether `path` is a folder of this user that others cannot abuse: a real
// folder (not a symbolic link), owned by this user, and writable by nobody
// else (`mustBePrivate`: no access at all for group and others, mode 0700).
// False with a clear English text in `error` otherwise.
bool CheckOwnFolder(std::string_view path, bool mustBePrivate, std::string& error);
// Makes the folder `path` new, mode 0700, with whatever of its parents is
// missing: false, with the reason in `error`, when it exists already (so a
// folder someone prepared under that name is never taken for ours).
bool CreateFreshFolder(std::string_view path, std::string& error);
// The owner of the folder `path` (links on the way to it followed) when it
// is not the user this process runs as, as "name (user id N)"; empty when it
// is this user's or does not exist.
std::string OtherOwnerOf(std::string_view path);
// Creates `path` (mode 0700) when missing and checks it as a private folder
// of this user (CheckOwnFolder). A folder that exists with another owner, a
// wider mode or as a symbolic link is refused and left as it is.
bool PreparePrivateFolder(std::string_view path, std::string& error);
// The per-user runtime folder for lock files: $XDG_RUNTIME_DIR, else
// /tmp/vantor-<uid> as PreparePrivateFolder makes and checks it. Anyone may
// create that name in the shared temporary folder first, so a folder there
// that is not ours alone is refused: empty (and the reason reported as a
// diagnostic). Callers treat empty as "no runtime folder".
std::string RuntimeDir();
// The same, with the reason for an empty answer in `error` (not reported).
std::string RuntimeDir(std::string& error);
// $XDG_CONFIG_HOME or ~/.config; $XDG_DATA_HOME or ~/.local/share.
std::string ConfigHomeDir();
std::string DataHomeDir();
// $HOME (or the password database).
std::string HomeDir();

}  // namespace Platform
