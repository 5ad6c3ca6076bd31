#pragma once
// A fresh temporary folder for one test, removed with everything in it when
// the TempDir is destroyed (read-only files and folders included). Owned by
// the test that creates it; the file helpers may be called from any thread,
// but the object must outlive every user of its paths.
#include <filesystem>
#include <string>
#include <string_view>

namespace TestSupport {

// Whole-file helpers. WriteFile creates missing parent folders and replaces an
// existing file; ReadFile throws std::runtime_error when the file cannot be read.
void WriteFile(const std::filesystem::path& path, std::string_view content);
std::string ReadFile(const std::filesystem::path& path);

class TempDir {
 public:
  // The folder is created under $TMPDIR (or /tmp), named after `tag`.
  explicit TempDir(std::string_view tag = "vantor-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string String() const { return path_.string(); }
  // Path of `relative` under the folder (nothing is created).
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

  // Writes `content` to `relative` (parents created); returns the full path.
  std::filesystem::path Write(const std::filesystem::path& relative, std::string_view content) const;
  std::string Read(const std::filesystem::path& relative) const;
  bool Exists(const std::filesystem::path& relative) const;
  // Creates the folder `relative` with its parents; returns the full path.
  std::filesystem::path MakeDir(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// Removes a tree even where tests made parts of it read-only.
void RemoveTreeForcibly(const std::filesystem::path& path);

}  // namespace TestSupport
