#pragma once
// Helpers of the resource downloader's suites: a manager on a temporary
// client root that records its error reports, and builders for entries,
// lists and archives.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/PathMng.h"
#include "Platform/System/Text.h"
#include "tests/Support/TempDir.h"

namespace AssetTest {

using namespace AssetArchive;

// Keeps the ANSI character set of the process for one test.
class AnsiCharset {
 public:
  explicit AnsiCharset(const std::string& charset) { Platform::SetAnsiCharset(charset); }
  ~AnsiCharset() { Platform::SetAnsiCharset({}); }
  AnsiCharset(const AnsiCharset&) = delete;
  AnsiCharset& operator=(const AnsiCharset&) = delete;
};

// An entry for `content` coded with `code`; its stored bytes go to `stored`.
SAssetFileInfo MakeEntry(const std::string& name, const std::string& content, uint8_t code,
                         std::vector<uint8_t>& stored);

// A server list as the archive holds it, before list coding.
std::vector<uint8_t> ServerListBytes(const SListCounts& counts,
                                     const std::vector<SAssetFileInfo>& files);

// Text that compresses well, distinct per seed.
std::string TextOf(size_t size, unsigned seed = 1);
// Bytes that do not compress.
std::string NoiseOf(size_t size, unsigned seed = 1);

// Runs vantor-pack with the arguments; returns its exit code (output on
// failure goes to the test's log).
int RunPack(const std::vector<std::string>& args);

// The header and the stored list of a local archive file.
bool ReadArchiveHead(const std::string& path, SArchiveHeader& header, std::vector<uint8_t>& list);
// Rewrites an archive of form 1 with a stored list (vantor-pack
// --list-codec none) in form 2: the same files, the list with 64-bit sizes
// and offsets behind a form-2 header. False when it cannot.
bool RewriteInFormTwo(const std::string& path);

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest();

  std::vector<std::string> Errors();
  void ClearErrors();
  std::string Root() const { return root_.String() + "/"; }
  std::filesystem::path RootPath(const std::string& relative) const { return root_ / relative; }
  // Puts `files` into the manager's list as the first package, each marked
  // Busy as a fetched file is when its store stage runs.
  void LoadFiles(const std::vector<SAssetFileInfo>& files);

  TestSupport::TempDir root_{"assetarchive"};
  CPathMng paths_;
  CAssetArchiveManager manager_{paths_};

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

}  // namespace AssetTest
