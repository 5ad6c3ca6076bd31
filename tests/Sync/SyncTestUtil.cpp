/*
 * Builds client folders, runs the pack and sync programs as child processes, and checks what is
 * left on disk. Tests can chain these helpers: a tree is written, packed into an archive,
 * installed by a child process or by a hosted manager, then compared with its source. The hosted
 * manager does its work only while a test pumps it. Its callbacks append to vectors under one
 * mutex, and the getters copy from them under the same mutex.
 */
#include "tests/Sync/SyncTestUtil.h"

#include <chrono>
#include <regex>

#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace SyncTest {

std::vector<STreeFile> SmallTree() {
  using AssetTest::NoiseOf;
  using AssetTest::TextOf;
  return {
      {"System/VantorClient.exe", NoiseOf(300000, 1)},
      {"Data/Config/game.ini", TextOf(2000, 2)},
      {"Data/Maps/town.map", TextOf(700000, 3)},
      {"Data/Maps/desert.map", NoiseOf(90000, 4)},
      {"Media/Sound/a.wav", NoiseOf(5000, 5)},
      {"Media/Sound/b.wav", TextOf(65536, 6)},
      {"Texture/ui.tex", TextOf(1200000, 7)},
      {"Texture/empty.tex", ""},
      {"readme.txt", TextOf(300, 8)},
  };
}

void WriteTree(const fs::path& dir, const std::vector<STreeFile>& files) {
  for (const STreeFile& f : files) TestSupport::WriteFile(dir / f.Name, f.Content);
}

void PackTree(const fs::path& source, const fs::path& archive, const std::string& version,
              const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"build", source.string(), archive.string(), "--version", version,
                                   "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  // A failed ASSERT in a void helper returns from this helper alone, so the calling test runs on
  // unless it checks for a fatal failure itself.
  ASSERT_EQ(AssetTest::RunPack(args), 0);
}

TestSupport::RunResult RunProgram(const std::string& name, const std::vector<std::string>& args) {
  TestSupport::ChildOptions options;
  options.args = {std::string(VANTOR_BIN_DIR) + "/" + name};
  options.args.insert(options.args.end(), args.begin(), args.end());
  return TestSupport::RunChild(options);
}

::testing::AssertionResult TreeMatches(const fs::path& source, const fs::path& client) {
  size_t sourceFiles = 0;
  for (const auto& item : fs::recursive_directory_iterator(source)) {
    if (!item.is_regular_file()) continue;
    ++sourceFiles;
    const fs::path relative = fs::relative(item.path(), source);
    if (!fs::is_regular_file(client / relative)) {
      return ::testing::AssertionFailure() << relative << " is missing";
    }
    if (TestSupport::ReadFile(item.path()) != TestSupport::ReadFile(client / relative)) {
      return ::testing::AssertionFailure() << relative << " differs";
    }
  }
  // Every source file has been found in the client by now, so equal counts rule out extra files: 9
  // in the source and 10 here means one stray. Empty folders are not compared.
  size_t clientFiles = 0;
  for (const auto& item : fs::recursive_directory_iterator(client)) {
    const std::string name = item.path().filename().string();
    if (name == "Cached") return ::testing::AssertionFailure() << "the cache folder is left";
    if (name.ends_with(".temp")) return ::testing::AssertionFailure() << item.path() << " is left";
    if (item.is_regular_file() && name != kAidltName) ++clientFiles;
  }
  if (clientFiles != sourceFiles) {
    return ::testing::AssertionFailure() << clientFiles << " files installed, " << sourceFiles
                                         << " in the source";
  }
  return ::testing::AssertionSuccess();
}

const SAssetFileInfo& EntryNamed(const CAssetArchiveManager& manager, const std::string& name) {
  return manager.List().Entry(manager.List().NameIndex().at(name));
}

SAssetFileInfo& EntryNamed(CAssetArchiveManager& manager, const std::string& name) {
  return manager.List().MutableEntry(manager.List().NameIndex().at(name));
}

::testing::AssertionResult AidltReadsBack(const fs::path& client) {
  // A missing file passes, so a test that needs one must check that it exists.
  if (!fs::exists(client / kAidltName)) return ::testing::AssertionSuccess();
  CPathMng paths;
  paths.Init(client.string().c_str());
  CAssetArchiveManager manager(paths);
  std::vector<std::string> errors;
  manager.SetCallbacks({}, {}, [&](const std::string& text) { errors.push_back(text); });
  if (!manager.ReadAidlt()) return ::testing::AssertionFailure() << kAidltName << " cannot be opened";
  // Errors can arrive through the callback even when the read returns true, so both are checked;
  // the first error is the one shown.
  if (!errors.empty()) return ::testing::AssertionFailure() << kAidltName << ": " << errors.front();
  return ::testing::AssertionSuccess();
}

std::vector<SRange> ParseRanges(const std::vector<std::string>& rangeHeaders) {
  // The whole header must match: "bytes=0-99" gives {0, 99}, while "bytes=100-" or a list of
  // ranges is skipped, so the result can be shorter than the input.
  static const std::regex pattern(R"(bytes=(\d+)-(\d+))");
  std::vector<SRange> ranges;
  for (const std::string& header : rangeHeaders) {
    std::smatch m;
    if (std::regex_match(header, m, pattern)) {
      ranges.push_back({std::stoull(m[1].str()), std::stoull(m[2].str())});
    }
  }
  return ranges;
}

namespace {

TestSupport::RunResult RunCommand(std::vector<std::string> args) {
  TestSupport::ChildOptions options;
  options.args = std::move(args);
  return TestSupport::RunChild(options);
}

}  // namespace

CSmallDisk::CSmallDisk(const std::string& size, const fs::path& where) : where_(where) {
  fs::create_directories(where_);
  const TestSupport::RunResult r =
      RunCommand({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "vantor-test", where_.string()});
  mounted_ = r.exitCode == 0;
  // Falls back to the exit code when mount printed nothing, so a refusal always has a text.
  if (!mounted_) refusal_ = r.err.empty() ? "mount: exit " + std::to_string(r.exitCode) : r.err;
}

CSmallDisk::~CSmallDisk() {
  // Unmounts only what this object mounted; the folder itself stays.
  if (mounted_) RunCommand({"umount", where_.string()});
}

bool CSmallDisk::Resize(const std::string& size) { return Remount("size=" + size); }

bool CSmallDisk::Remount(const std::string& options) {
  return RunCommand({"mount", "-o", "remount," + options, where_.string()}).exitCode == 0;
}

CHostedManager::CHostedManager(const fs::path& client) {
  Paths.Init(client.string().c_str());
  Manager.SetCallbacks(
      [this](uint32_t done, uint32_t total, int32_t current, uint32_t bytes) {
        const SProgress p{done, total, current, bytes};
        {
          std::lock_guard lock(mutex_);
          progress_.push_back(p);
        }
        // Called after the mutex is released, so a hook that blocks does not hold up the getters
        // or the other callbacks.
        if (OnProgressHook) OnProgressHook(p);
      },
      [this](bool success) {
        std::lock_guard lock(mutex_);
        finishes_.push_back(success);
        // Both tests are needed: a worker may call this while the host thread is inside Update,
        // when the flag alone would look right. Once set, the result stays set.
        if (!inUpdate_ || std::this_thread::get_id() != host_) finishedOutsideUpdate_ = true;
      },
      [this](const std::string& text) {
        std::lock_guard lock(mutex_);
        errors_.push_back(text);
      });
}

// Members die in reverse order, the mutex and vectors before Manager. Shutting down here lets
// callbacks raised meanwhile still find them alive.
CHostedManager::~CHostedManager() { Manager.Shutdown(); }

bool CHostedManager::PumpUntilFinished(int finishes) {
  return TestSupport::WaitUntil([&] {
    {
      std::lock_guard lock(mutex_);
      // The lock must end before Update, because a callback run inside it takes the same
      // non-recursive mutex and would deadlock.
      inUpdate_ = true;
    }
    Manager.Update(0.01f);
    std::lock_guard lock(mutex_);
    inUpdate_ = false;
    // The count runs from construction, so waiting for a second pass takes 2. A stopped pass also
    // ends the wait, so read Finishes() for the outcome.
    return static_cast<int>(finishes_.size()) >= finishes || Manager.HasPassStopped();
  });
}

std::vector<std::string> CHostedManager::Errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::vector<SProgress> CHostedManager::Progress() {
  std::lock_guard lock(mutex_);
  return progress_;
}

std::vector<bool> CHostedManager::Finishes() {
  std::lock_guard lock(mutex_);
  return finishes_;
}

// Also true when no finished callback has run yet, so check Finishes() with it.
bool CHostedManager::FinishedInsideUpdate() {
  std::lock_guard lock(mutex_);
  return !finishedOutsideUpdate_;
}

}  // namespace SyncTest
