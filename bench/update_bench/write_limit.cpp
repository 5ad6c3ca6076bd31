// The write limit of an archive's tree: every file of its list created and
// filled in an empty folder from one buffer already in memory, on one
// thread: what the kernel alone costs to take the installed bytes, with no
// fetching, decoding, renaming or journal. Prints seconds and MB/s, then
// the seconds until the same bytes are on the disk (one sync of the file
// system once every file is written): the disk's own time for the tree
// follows the writing, where an install overlaps the two.
//   update_bench_write <archive> <empty folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Tools/Pack/ArchiveFile.h"

namespace {

bool WriteOne(const std::string& path, const uint8_t* data, size_t size) {
  Platform::File file;
  if (!file.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways) &&
      !(Platform::CreateDirectories(Platform::DirectoryPart(path)) &&
        file.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::CreateAlways))) {
    return false;
  }
  return file.Write(data, size) == size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_bench_write <archive> <empty folder>\n");
    return 2;
  }
  VantorPack::CArchiveFile archive;
  std::string error;
  if (!archive.Open(argv[1], error)) {
    std::fprintf(stderr, "update_bench_write: %s\n", error.c_str());
    return 1;
  }
  const auto& files = archive.List().Files;
  size_t largest = 1;
  for (const auto& e : files) largest = std::max<size_t>(largest, e.FileSize);
  std::unique_ptr<uint8_t[]> data(new uint8_t[largest]);
  std::memset(data.get(), 'x', largest);  // touched before the clock starts
  const std::string root = std::string(argv[2]) + "/";
  uint64_t written = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& e : files) {
    if (!WriteOne(root + e.Name, data.get(), e.FileSize)) {
      std::fprintf(stderr, "update_bench_write: cannot write %s\n", e.Name.c_str());
      return 1;
    }
    written += e.FileSize;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!Platform::SyncFileSystemOf(root)) {
    std::fprintf(stderr, "update_bench_write: cannot sync the file system of %s\n", root.c_str());
    return 1;
  }
  const double durable = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("write %.3f s  %zu files  %.1f MB  %.1f MB/s  durable %.3f s  %.1f MB/s\n", seconds, files.size(),
              written / 1e6, written / 1e6 / seconds, durable, written / 1e6 / durable);
  return 0;
}
