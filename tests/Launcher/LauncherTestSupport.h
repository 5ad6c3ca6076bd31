#pragma once
// Fixtures of the launcher program's tests: a launcher folder with a skin
// drawn by vantor-skin and a Launcher.cfg, the runtime modules of this build
// installed into the runtime folder, and the launcher's log.
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "tests/Support/FaultServer.h"
#include "tests/Support/TempDir.h"

namespace LauncherTest {

namespace fs = std::filesystem;

std::string BinPath(const std::string& name);

class CLauncherFolder {
 public:
  // `withSkin`: the skin drawn by vantor-skin (a program of the window
  // build); without it the folder suits a run whose host loads no images.
  explicit CLauncherFolder(bool withSkin = true);
  const fs::path& Path() const { return folder_; }
  // Where the launcher believes its executable lies (the folder's launcher).
  fs::path ExePath() const { return folder_ / "VantorLauncher"; }
  // With "DefaultClientRootPath=Games\" in the configuration.
  fs::path ClientRoot() const { return folder_ / "Games/VantorClient"; }
  void WriteConfig(const std::string& text) const;
  // The log files written so far, concatenated.
  std::string LogText() const;

 private:
  TestSupport::TempDir dir_{"launcher"};
  fs::path folder_;
};

// The loopback services of a launcher run: the server-information service
// names server 7 "B" at 10.1.2.3:7000, and the report receiver keeps the
// types it is sent (reports come from the reports' threads: under mutex_).
class CLauncherServices {
 public:
  CLauncherServices();
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_.Port()); }
  bool HasReport(int type);
  // Launcher.cfg of `platform` and `channel` against these services.
  std::string Config(int platform, int channel, const std::string& downloadURL,
                     const std::string& moreSettings = {}) const;

 private:
  TestSupport::FaultServer server_;
  std::mutex mutex_;
  std::set<int> reports_;
};

// The graphics and sound runtime modules of this build, in the runtime
// folder of the current XDG_DATA_HOME: the components count as present.
void InstallRuntimeModules();

}  // namespace LauncherTest
