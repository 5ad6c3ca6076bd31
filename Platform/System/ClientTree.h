#pragma once
// A folder tree that this program writes while others may change it: a
// player's client folder that an operator updates as root, for example.
// Every path is resolved beneath the descriptor of the tree's root, held
// open for the tree's life: no symbolic link below the root is followed, no
// ".." leaves it, and a link, a FIFO, a socket or a device where a file or a
// folder goes is refused as standing in the way (FileFault::NotPlain),
// never opened, written or read through. The root's own path may pass
// through links (a player's ~/Games may be one); it is resolved once, when
// the tree is opened.
//
// Paths are given as the callers build them: the root as it was opened,
// then a name below it, with '\' or '/' separators. A path that does not
// begin with the root is refused.
//
// The resolution needs openat2(2) (Linux 5.6 and later), which resolves a
// whole path beneath a descriptor in one call and under the kernel's own
// guarantee against links swapped in meanwhile. Where the kernel lacks it,
// Open fails with a clear error rather than write through a tree it cannot
// confine.
//
// Threads: Open and Close on one thread while no other uses the tree; every
// other call is const and may run on any number of threads at once. Faults
// are noted as File's are (LastFileFault, per thread).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/File.h"

namespace Platform {

class ClientTree {
 public:
  ClientTree() = default;
  ~ClientTree();
  ClientTree(ClientTree&& other) noexcept;
  ClientTree& operator=(ClientTree&& other) noexcept;
  ClientTree(const ClientTree&) = delete;
  ClientTree& operator=(const ClientTree&) = delete;

  // Opens the folder `root` (links on the way to it are followed). False,
  // with an English text naming the folder in `error`, when it is not a
  // folder that can be opened or the kernel cannot confine paths beneath it.
  bool Open(std::string_view root, std::string& error);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The root as given to Open.
  const std::string& Root() const { return root_; }

  // Opens a regular file of the tree as File::Open does. A FIFO or a device
  // is never waited on: it fails at once (NotPlain), as a link does.
  bool OpenFile(File& file, std::string_view path, FileAccess access, FileDisposition disposition,
                bool sequential = false) const;

  enum class Kind { Missing, File, Folder, Other };
  // What is at `path`, the last name not followed (a link is Other).
  // Missing too when the path cannot be resolved beneath the root.
  Kind KindOf(std::string_view path) const;
  // The size of the regular file at `path`, or -1.
  int64_t FileSize(std::string_view path) const;

  // rename(2) beneath the root: replaces a file (or a link: its target is
  // left alone) at `to` in one step.
  bool Rename(std::string_view from, std::string_view to) const;
  // Removes the file (or link, or special file) at `path`; not a folder.
  bool RemoveFile(std::string_view path) const;
  // Removes `path` and everything below it, links removed, never followed;
  // true when it is gone.
  bool RemoveTree(std::string_view path) const;
  // Makes the folder `path` and its missing parents (mode 0755); true when
  // it is a folder afterwards.
  bool MakeFolders(std::string_view path) const;
  // The regular files below the folder `dir`, relative to it with '/'
  // separators. False when it cannot be read or holds anything but files
  // and folders.
  bool ListFilesBelow(std::string_view dir, std::vector<std::string>& files) const;

 private:
  // `path` below the root, with '/' separators ("." for the root itself);
  // false for a path outside it.
  bool Relative(std::string_view path, std::string& relative) const;
  // openat2 beneath the root; -1 with the fault noted.
  int Resolve(const std::string& relative, int flags, unsigned mode = 0) const;
  // The folder holding `relative` (a new descriptor, or the root's when
  // `owned` comes back false) and its last name.
  int ResolveParent(const std::string& relative, std::string& leaf, bool& owned) const;
  bool MakeFolderChain(const std::string& relative) const;

  int fd_ = -1;
  std::string root_;
};

}  // namespace Platform
