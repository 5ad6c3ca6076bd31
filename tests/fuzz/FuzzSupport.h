#pragma once
// Helpers the fuzz targets share: a check that stops the run with the input
// that broke it, the splitting of an input into its parts, and a memory file
// for readers that take a file.
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/System/File.h"

// A broken property is a crash to libFuzzer: it keeps the input and stops.
// The text goes out through the sanitizers' report stream, which stays open
// when a run closes the target's own stderr (-close_fd_mask).
#define FUZZ_CHECK(condition)                                                      \
  do {                                                                             \
    if (!(condition)) Fuzz::CheckFailed(__FILE__, __LINE__, #condition);           \
  } while (0)

namespace Fuzz {

[[noreturn]] inline void CheckFailed(const char* file, int line, const char* condition) {
  const std::string text = std::string("fuzz check failed: ") + condition + " at " + file + ":" +
                           std::to_string(line);
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Takes the part of `text` up to the next '\n' (which is dropped); the whole
// rest when there is none.
inline std::string_view TakeLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// One anonymous in-memory file for the whole run, reached through a path so
// that readers open it as they open any file. Each input replaces its bytes.
class MemoryFile {
 public:
  MemoryFile() {
    fd_ = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the file's bytes and opens it for reading, positioned at 0.
  void Load(const uint8_t* data, size_t size, Platform::File& file) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
    if (!file.Open(path_, Platform::FileAccess::Read, Platform::FileDisposition::OpenExisting, true))
      std::abort();
  }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace Fuzz
