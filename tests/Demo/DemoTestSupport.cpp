#include "tests/Demo/DemoTestSupport.h"

#include <chrono>

namespace DemoTest {

CDemoFolder::CDemoFolder() : folder_(dir_ / "demo") {}

TestSupport::ChildOptions CDemoFolder::Options(std::vector<std::string> args,
                                               std::vector<std::pair<std::string, std::string>> extraEnv) const {
  args.insert(args.begin(), std::string(VANTOR_SOURCE_DIR) + "/scripts/demo");
  std::vector<std::pair<std::string, std::string>> env = {{"VANTOR_DEMO_DIR", folder_.string()},
                                                          {"VANTOR_DEMO_BIN", VANTOR_BIN_DIR}};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return {.args = std::move(args), .env = std::move(env)};
}

TestSupport::RunResult CDemoFolder::Run(std::vector<std::string> args) const {
  TestSupport::ChildOptions options = Options(std::move(args));
  // The console run must not depend on a display being there or not.
  options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
  return TestSupport::RunChild(std::move(options), std::chrono::minutes(10));
}

std::string CDemoFolder::AccessLog() const { return TestSupport::ReadFile(folder_ / "nginx/access.log"); }

}  // namespace DemoTest
