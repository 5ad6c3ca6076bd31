// scripts/demo in console mode, twice on one fresh folder: the first run
// installs the demo client and starts it, the second finds it current; and
// the demo client's hold on the client mutex.
#include <gtest/gtest.h>

#include <regex>

#include "tests/Demo/DemoTestSupport.h"
#include "tests/Support/Wait.h"

namespace {

// The client's own line: the launcher's command line for the demo's
// platform, channel and the server the server-information service names,
// and the archive's address, which the demo serves over https only.
constexpr const char* kClientCommandLine = "command line: -PF 1 -CH 1 -GSIP 127.0.0.1 -GSPORT 40000 -HTTP https://127.0.0.1:";

TEST(DemoConsole, InstallsAndStartsTheClientThenASecondRunDownloadsNothing) {
  DemoTest::CDemoFolder demo;
  const TestSupport::RunResult first = demo.Run({});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("running the launcher in console mode"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find(kClientCommandLine), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("VantorClient ends"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("the installed client equals the published version 1"), std::string::npos) << first.out;
  EXPECT_NE(demo.AccessLog().find("GET /DXComponents.7z 200"), std::string::npos) << demo.AccessLog();

  const TestSupport::RunResult second = demo.Run({});
  ASSERT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_NE(second.out.find(kClientCommandLine), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("the client was current"), std::string::npos) << second.out;
  // The header, the signature and the list the signature vouches for; no
  // file's range and no runtime components.
  const std::string log = demo.AccessLog();
  EXPECT_NE(log.find("GET /VantorClient.arc 206 48 bytes=0-47\n"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /VantorClient.arc.sig 206 284"), std::string::npos) << log;
  EXPECT_NE(second.out.find("(0 for files)"), std::string::npos) << second.out;
  EXPECT_EQ(log.find("DXComponents"), std::string::npos) << log;
}

// The next published version reaches the installed client by its changed
// files alone; two damaged files are repaired.
TEST(DemoConsole, UpdateFetchesTheChangesAndRepairMendsTwoFiles) {
  DemoTest::CDemoFolder demo;
  ASSERT_EQ(demo.Run({}).exitCode, 0);
  const TestSupport::RunResult update = demo.Run({"--update"});
  ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_NE(update.out.find("published version 1.0.0.2"), std::string::npos) << update.out;
  EXPECT_NE(update.out.find("the installed client equals the published version 2"), std::string::npos) << update.out;
  EXPECT_NE(update.out.find(kClientCommandLine), std::string::npos) << update.out;
  // The changes are about 300 kB; the archive is about 15 MB.
  std::smatch fetched;
  ASSERT_TRUE(std::regex_search(update.out, fetched, std::regex("archive: \\d+ requests, (\\d+) bytes"))) << update.out;
  EXPECT_GT(std::stoll(fetched[1]), 300000);
  EXPECT_LT(std::stoll(fetched[1]), 1000000);

  const TestSupport::RunResult repair = demo.Run({"--repair"});
  ASSERT_EQ(repair.exitCode, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("repaired: Data/Textures/terrain_007.txt"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find("repaired: Media/Sound/ambient_2.ogg"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find("the installed client equals the published version 2"), std::string::npos) << repair.out;
}

// While the demo client runs it holds the "VantorClient" mutex, so a
// launcher started meanwhile refuses to run; once it has ended, the same
// start goes past that check (and stops later: the empty configuration made
// in place of the missing one is the hall's platform, whose start-up finds
// no command line).
TEST(DemoClient, HoldsTheClientMutexWhileItRuns) {
  TestSupport::IsolatedHome home;
  TestSupport::TempDir dir("demo-client");
  const std::filesystem::path log = dir / "client.txt";
  const std::string bin = VANTOR_BIN_DIR;
  auto said = [&] { return std::filesystem::exists(log) ? TestSupport::ReadFile(log) : std::string(); };
  const TestSupport::ChildOptions launcher = {.args = {bin + "/VantorLauncher", "--console", "--folder", dir.String()}};
  {
    TestSupport::ChildProcess client({.args = {bin + "/vantor-demo-client", "-PF", "1", "two words"},
                                      .env = {{"VANTOR_DEMO_CLIENT_LOG", log.string()},
                                              {"VANTOR_DEMO_CLIENT_SECONDS", "60"}}});
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
      return said().find("command line: -PF 1 \"two words\"\n") != std::string::npos;
    })) << said();
    const TestSupport::RunResult refused = TestSupport::RunChild(launcher);
    EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
  }
  const TestSupport::RunResult after = TestSupport::RunChild(launcher);
  EXPECT_EQ(after.exitCode, 4) << after.out << after.err;
  EXPECT_NE(after.err.find("无效的启动参数"), std::string::npos) << after.err;
}

}  // namespace
