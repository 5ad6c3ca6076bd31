/*
 * Creates a uniquely named temporary folder, reads and writes whole files in it, and deletes the
 * tree on destruction. The methods join their argument to the folder's path, so it must be
 * relative: joining an absolute path would discard the folder. Failed reads and writes throw,
 * while removal passes error codes along and drops them, because it runs in a destructor.
 */
#include "tests/Support/TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace TestSupport {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed before the check, so that a failure while flushing the last buffered bytes, such as a
  // full disk, is reported too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TempDir::TempDir(std::string_view tag) {
  const char* base = getenv("TMPDIR");
  std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/" +
                        std::string(tag) + ".XXXXXX";
  // mkdtemp() replaces the X's in place, so it needs a writable, NUL-terminated copy; pattern
  // stays intact for the error message.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTreeForcibly(path_); }

fs::path TempDir::Write(const fs::path& relative, std::string_view content) const {
  const fs::path full = path_ / relative;
  WriteFile(full, content);
  return full;
}

std::string TempDir::Read(const fs::path& relative) const { return ReadFile(path_ / relative); }

bool TempDir::Exists(const fs::path& relative) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path_ / relative, ec));
}

fs::path TempDir::MakeDir(const fs::path& relative) const {
  const fs::path full = path_ / relative;
  fs::create_directories(full);
  return full;
}

void RemoveTreeForcibly(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  // A folder without write or search permission cannot be emptied: open
  // every folder up before removing (symbolic links are not followed).
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    // The top folder comes first, since the iterator could not open it otherwise. In the loop a
    // folder gets its permissions before increment() descends into it.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path, ec);
}

}  // namespace TestSupport
