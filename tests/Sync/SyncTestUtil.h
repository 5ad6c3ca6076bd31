#pragma once
// Helpers of the downloader's end-to-end suites: client trees on disk, the
// packer, tree comparison, and a manager hosted on the test's thread the way
// the launcher hosts it (callbacks recorded, Update pumped).
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/PathMng.h"
#include "tests/Support/ChildProcess.h"

namespace SyncTest {

namespace fs = std::filesystem;
using namespace AssetArchive;

struct STreeFile {
  std::string Name;  // relative, '/' separators
  std::string Content;
};

// A small client tree: text and noise, nested folders, an empty file.
std::vector<STreeFile> SmallTree();
void WriteTree(const fs::path& dir, const std::vector<STreeFile>& files);

// vantor-pack build <source> <archive> --version <version> --quiet <extra...>
void PackTree(const fs::path& source, const fs::path& archive, const std::string& version,
              const std::vector<std::string>& extra = {});

// Runs a program of this build (vantor-sync, vantor-pack) with the arguments
// to its end.
TestSupport::RunResult RunProgram(const std::string& name, const std::vector<std::string>& args);
inline TestSupport::RunResult RunSync(const std::vector<std::string>& args) { return RunProgram("vantor-sync", args); }

// The client folder holds exactly the source tree (plus AssetArchive.aidlt),
// byte for byte, with no cache folder and no ".temp" file anywhere.
::testing::AssertionResult TreeMatches(const fs::path& source, const fs::path& client);

// The client's AssetArchive.aidlt, when there is one, reads back whole: no
// error is reported while a fresh manager loads it.
::testing::AssertionResult AidltReadsBack(const fs::path& client);

// The entry of `name` in the manager's list (throws when there is none, as
// a test that names an entry expects it to be there). The mutable one is
// for LocalMD5, as a store or a merge changes it.
const SAssetFileInfo& EntryNamed(const CAssetArchiveManager& manager, const std::string& name);
SAssetFileInfo& EntryNamed(CAssetArchiveManager& manager, const std::string& name);

// The range requests of an access log ("bytes=a-b"), in order.
struct SRange {
  uint64_t First = 0, Last = 0;
};
std::vector<SRange> ParseRanges(const std::vector<std::string>& rangeHeaders);

struct SProgress {
  uint32_t Done = 0, Total = 0;
  int32_t Current = -1;
  uint32_t CurrentBytes = 0;
};

// A small disk: a tmpfs of `size` ("2m") mounted on the folder `where`
// (created), unmounted when it goes. A real full file system answers ENOSPC
// at whatever write, rename or sync reaches its end, which no injected fault
// imitates faithfully; RLIMIT_FSIZE, the unprivileged way to make writes
// fail, gives EFBIG on one file's size, not a full disk. Mounting needs
// root (the suites run as root); where it is refused, Mounted() is false
// and Refusal() says why, for the test to skip with.
class CSmallDisk {
 public:
  CSmallDisk(const std::string& size, const fs::path& where);
  ~CSmallDisk();
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Refusal() const { return refusal_; }
  bool Resize(const std::string& size);
  // Remounts it with these options ("ro": nothing can be written).
  bool Remount(const std::string& options);

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string refusal_;
};

// A manager on `client`, hosted on the test's thread: the test calls
// Update (Pump*), the callbacks record what they are told. Recorded values
// are guarded by one mutex (callbacks run on the worker threads).
class CHostedManager {
 public:
  explicit CHostedManager(const fs::path& client);
  ~CHostedManager();

  // Calls Update every few milliseconds until the finished callback has run
  // `finishes` times in all, or the pass stopped, or a generous deadline.
  bool PumpUntilFinished(int finishes = 1);

  std::vector<std::string> Errors();
  std::vector<SProgress> Progress();
  std::vector<bool> Finishes();
  // Every finished callback ran on the test's thread inside Update.
  bool FinishedInsideUpdate();

  CPathMng Paths;
  CAssetArchiveManager Manager{Paths};
  // Runs on the thread that raises progress (tests may block it).
  std::function<void(const SProgress&)> OnProgressHook;

 private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
  std::vector<SProgress> progress_;
  std::vector<bool> finishes_;
  bool inUpdate_ = false;
  bool finishedOutsideUpdate_ = false;
  std::thread::id host_ = std::this_thread::get_id();
};

}  // namespace SyncTest
