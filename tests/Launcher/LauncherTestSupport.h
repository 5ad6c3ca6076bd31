#pragma once
// Fixtures of the launcher program's tests: a launcher folder with a skin
// drawn by vantor-skin and a Launcher.cfg, the runtime modules of this build
// installed into the runtime folder, and the launcher's log.
#include <filesystem>
#include <string>

#include "tests/Support/TempDir.h"

namespace LauncherTest {

namespace fs = std::filesystem;

std::string BinPath(const std::string& name);

class CLauncherFolder {
 public:
  CLauncherFolder();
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

// The graphics and sound runtime modules of this build, in the runtime
// folder of the current XDG_DATA_HOME: the components count as present.
void InstallRuntimeModules();

}  // namespace LauncherTest
