#pragma once
// Runs scripts/demo on this build's programs (VANTOR_DEMO_BIN) in a fresh
// demo folder of its own (VANTOR_DEMO_DIR), with HOME and the XDG folders
// isolated. One object per test; its folder goes with it.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

namespace DemoTest {

class CDemoFolder {
 public:
  CDemoFolder();
  const std::filesystem::path& Path() const { return folder_; }
  // The options that run scripts/demo here with `args`; `extraEnv` is added.
  TestSupport::ChildOptions Options(std::vector<std::string> args,
                                    std::vector<std::pair<std::string, std::string>> extraEnv = {}) const;
  // Runs it to the end (an upper bound of several minutes for a slow build).
  TestSupport::RunResult Run(std::vector<std::string> args) const;
  // What nginx was asked for in the last run ("GET /uri status bytes range" lines).
  std::string AccessLog() const;

 private:
  TestSupport::IsolatedHome home_;
  TestSupport::TempDir dir_{"demo"};
  std::filesystem::path folder_;
};

}  // namespace DemoTest
