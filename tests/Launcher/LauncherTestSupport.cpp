/*
 * Sets up what a launcher test runs against: a temporary launcher folder, and a local HTTP server
 * that answers the launcher's queries and remembers the types of the reports it gets.
 * CLauncherServices::Config writes the server's own address into the configuration text, which
 * WriteConfig then stores in the folder, so the launcher's traffic comes back to the test. The
 * results are read through LogText and HasReport.
 */
#include "tests/Launcher/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"

namespace LauncherTest {

std::string BinPath(const std::string& name) { return std::string(VANTOR_BIN_DIR) + "/" + name; }

// dir_ is declared before folder_ in the class, so it is already built when MakeDir runs here; the
// order of the two members must stay.
CLauncherFolder::CLauncherFolder(bool withSkin) : folder_(dir_.MakeDir("launcher")) {
  if (!withSkin) return;
  TestSupport::RunResult skin = TestSupport::RunChild({.args = {BinPath("vantor-skin"), folder_.string()}},
                                                      std::chrono::seconds(60));
  EXPECT_EQ(skin.exitCode, 0) << skin.err;
}

void CLauncherFolder::WriteConfig(const std::string& text) const {
  TestSupport::WriteFile(folder_ / "Launcher.cfg", text);
}

std::string CLauncherFolder::LogText() const {
  std::string all;
  std::error_code error;
  // With the error_code overload a missing Log folder gives an empty range, so a run that logged
  // nothing yields "" instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder_ / "Log", error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

CLauncherServices::CLauncherServices() {
  server_.SetHandler([this](const TestSupport::HttpRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.path == "/server")
      return TestSupport::HttpResponse{200, {}, R"({"id":"7","name":"B","ip":"10.1.2.3","port":"7000"})"};
    std::smatch match;
    // The group before "type" demands the start of the body or an ampersand: "game=g&type=404"
    // stores 404, "subtype=5" stores nothing.
    if (std::regex_search(request.body, match, std::regex("(^|&)type=(\\d+)"))) reports_.insert(std::stoi(match[2]));
    return TestSupport::HttpResponse{200, {}, "ok"};
  });
}

bool CLauncherServices::HasReport(int type) {
  std::lock_guard lock(mutex_);
  return reports_.count(type) > 0;
}

std::string CLauncherServices::Config(int platform, int channel, const std::string& downloadURL,
                                      const std::string& moreSettings) const {
  // moreSettings continues the [Launcher] section unless it opens one itself, and must end with a
  // line feed, or [ProcessReport] would be glued to its last line.
  return "[Launcher]\nPlatform=" + std::to_string(platform) + "\nChannel=" + std::to_string(channel) +
         "\nDefaultClientRootPath=Games\\\nDownloadURL=" + downloadURL + "\nQueryServerURL=" + Url() + "/server\n" +
         moreSettings + "[ProcessReport]\nReportURL=" + Url() + "/report?game=g&key=k\n";
}

void InstallRuntimeModules() {
  const std::optional<std::string> dataHome = TestSupport::GetEnv("XDG_DATA_HOME");
  ASSERT_TRUE(dataHome);
  const fs::path runtime = fs::path(*dataHome) / "Ostrand/runtime";
  fs::create_directories(runtime);
  for (const char* module : {"d3d9.so", "xactengine3_7.so"})
    fs::copy_file(BinPath(module), runtime / module, fs::copy_options::overwrite_existing);
}

}  // namespace LauncherTest
