// The built VantorLauncher in console mode, on real parts: an archive packed
// by vantor-pack and served by nginx, a loopback server-information service
// and report receiver, the runtime components present, and a test client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/App/NorvaneLauncherApp.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Sync.h"
#include "tests/Launcher/LauncherTestSupport.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/AssetArchive/AssetTestUtil.h"
#include "tests/Sync/SyncTestUtil.h"
#include "tests/Support/Wait.h"
#include "tests/Support/Xvfb.h"
#include "Launcher/App/MainDialogLayout.h"
#include "Platform/Window/Dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using LauncherTest::BinPath;
using TestSupport::ChildProcess;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class LauncherProcessTest : public ::testing::Test {
 protected:
  LauncherProcessTest() {
    LauncherTest::InstallRuntimeModules();
    std::vector<SyncTest::STreeFile> tree = SyncTest::SmallTree();
    tree.push_back({"System/VantorClient.exe", ReadAll(BinPath("launcher_test_client"))});
    SyncTest::WriteTree(source_.Path(), tree);
    SyncTest::PackTree(source_.Path(), served_.Path() / "client.vpk", "1.2.3.4");
    nginx_ = std::make_unique<TestSupport::NginxServer>(served_.Path());
    services_.SetHandler([this](const TestSupport::HttpRequest& request) {
      std::lock_guard lock(mutex_);
      if (request.path == "/server") return TestSupport::HttpResponse{200, {}, serverAnswer_};
      if (request.path == "/servers.html" || request.path == "/login.html")
        return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, "<html><body>servers</body></html>"};
      reports_.push_back(request.body);
      return TestSupport::HttpResponse{200, {}, "ok"};
    });
  }

  std::string Config(bool download = true, int platform = 1, const std::string& more = {}, int channel = 1) const {
    const std::string services = "http://127.0.0.1:" + std::to_string(services_.Port());
    return "[ErrorLog]\nOutLogCondition=1\n"
           "[Launcher]\nPlatform=" + std::to_string(platform) + "\nChannel=" + std::to_string(channel) +
           "\nZoneID=5\nDefaultClientRootPath=Games\\\n"
           "DownloadURL=" + (download ? nginx_->Url("/client.vpk") : std::string()) + "\n"
           "QueryServerURL=" + services + "/server\n"
           "DXComponentsURL=" + services + "/dx.7z\n" + more +
           "[ProcessReport]\nReportURL=" + services + "/report?game=vantor&key=k\n";
  }

  // The configuration with `archive` serving the packed client in place of
  // nginx: the header, the list, then the first file's range stalls until
  // the test releases it, which holds the update in the middle.
  std::string ConfigWithStallingArchive(TestSupport::FaultServer& archive) const {
    using TestSupport::Fault;
    archive.Serve("/client.vpk", ReadAll(served_.Path() / "client.vpk"));
    archive.Script({Fault::Serve(), Fault::Serve(), Fault::StallAfter(1000)});
    std::string config = Config();
    const std::string nginxUrl = nginx_->Url("/client.vpk");
    config.replace(config.find(nginxUrl), nginxUrl.size(), archive.Url("/client.vpk"));
    return config;
  }

  TestSupport::RunResult RunLauncher(std::vector<std::string> extra, std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> args = {BinPath("VantorLauncher"), "--console", "--folder", folder_.Path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    env.emplace_back("VANTOR_TEST_CLIENT_OUT", clientOut_.string());
    // Console mode opens no display: none is there to open.
    return TestSupport::RunChild({.args = args, .env = env, .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"}}, 180s);
  }

  // The window on the test's Xvfb: the launcher in it, and the tools that
  // look at it and click.
  static std::vector<std::pair<std::string, std::string>> GuiEnv() {
    return {{"GDK_BACKEND", "x11"}, {"GDK_GL", "disable"}, {"NO_AT_BRIDGE", "1"}};
  }
  static TestSupport::RunResult Tool(std::vector<std::string> args) {
    return TestSupport::RunChild({.args = std::move(args), .env = GuiEnv()}, TestSupport::kGenerousTimeout);
  }
  std::unique_ptr<ChildProcess> StartWindow(std::vector<std::pair<std::string, std::string>> moreEnv = {}) {
    std::vector<std::pair<std::string, std::string>> env = GuiEnv();
    env.insert(env.end(), moreEnv.begin(), moreEnv.end());
    return std::make_unique<ChildProcess>(TestSupport::ChildOptions{
        .args = {BinPath("VantorLauncher"), "--folder", folder_.Path().string()},
        .env = env,
        .stdoutFile = scratch_ / "launcher.out",
        .stderrFile = scratch_ / "launcher.err"});
  }
  // The main window's place on the screen, once it is shown.
  static bool FindWindow(Platform::CPoint& at) {
    const TestSupport::RunResult g =
        Tool({"xdotool", "search", "--onlyvisible", "--name", "VantorLauncher", "getwindowgeometry"});
    std::smatch match;
    if (!std::regex_search(g.out, match, std::regex("Position: (\\d+),(\\d+)"))) return false;
    at = {std::stoi(match[1]), std::stoi(match[2])};
    return true;
  }
  static void Click(int x, int y) { Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}); }

  std::vector<std::string> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  std::vector<std::string> ClientArguments() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(clientOut_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TestSupport::IsolatedHome home_;
  TestSupport::TempDir source_{"client-source"}, served_{"served"}, scratch_{"scratch"};
  LauncherTest::CLauncherFolder folder_;
  std::unique_ptr<TestSupport::NginxServer> nginx_;
  TestSupport::FaultServer services_;
  std::string serverAnswer_ = R"({"id":"12","name":"%E6%B5%8B%E8%AF%95","ip":"127.0.0.1","port":"40000"})";
  fs::path clientOut_ = scratch_ / "client-args.txt";
  std::mutex mutex_;
  std::vector<std::string> reports_;
};

// --check lists what a repair would fetch before any dialog runs: no
// request reaches the archive's server and nothing in the client changes.
TEST_F(LauncherProcessTest, CheckListsWhatARepairWouldFetchAndFetchesNothing) {
  folder_.WriteConfig(Config());
  ASSERT_EQ(RunLauncher({}).exitCode, 0);
  const size_t requests = nginx_->AccessLog().size();
  const TestSupport::RunResult whole = RunLauncher({"--check"});
  EXPECT_EQ(whole.exitCode, LAUNCHER_EXIT_OK) << whole.out << whole.err;
  EXPECT_NE(whole.out.find("the client is whole"), std::string::npos) << whole.out;

  fs::remove(folder_.ClientRoot() / "Media/Sound/a.wav");
  const TestSupport::RunResult damaged = RunLauncher({"--check"});
  EXPECT_EQ(damaged.exitCode, LAUNCHER_EXIT_NEEDS_REPAIR) << damaged.out << damaged.err;
  EXPECT_NE(damaged.out.find("\nmissing     Media\\Sound\\a.wav  5000 bytes, fetch 5000 bytes\n"), std::string::npos)
      << damaged.out;
  EXPECT_NE(damaged.out.find("1 file to repair; a repair would fetch 4.9 KiB (5000 bytes)"), std::string::npos)
      << damaged.out;
  EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "Media/Sound/a.wav"));
  EXPECT_EQ(nginx_->AccessLog().size(), requests);

  // It starts nothing.
  EXPECT_EQ(RunLauncher({"--check", "--start"}).exitCode, LAUNCHER_EXIT_USAGE);
  EXPECT_FALSE(fs::exists(clientOut_));

  // A mistyped option (or one of vantor-sync's) is refused before anything
  // is fetched, not taken for a channel parameter.
  for (const char* typo : {"--chekc", "--repair", "--consle"}) {
    const TestSupport::RunResult refused = RunLauncher({typo});
    EXPECT_EQ(refused.exitCode, LAUNCHER_EXIT_USAGE) << typo << refused.out << refused.err;
    EXPECT_NE(refused.err.find(std::string("unknown option ") + typo), std::string::npos) << refused.err;
  }
  EXPECT_EQ(nginx_->AccessLog().size(), requests);
}

// While the update moves bytes the console shows the progress line (bytes
// of the total, the rate, the time left) and ends the pass with its average
// and length. A range stalled until the line is seen holds the pass in the
// middle, whatever the machine's speed.
TEST_F(LauncherProcessTest, ConsoleShowsTheProgressLineWhileTheUpdateMovesBytes) {
  TestSupport::FaultServer archive;
  folder_.WriteConfig(ConfigWithStallingArchive(archive));
  const fs::path out = scratch_ / "console.out", err = scratch_ / "console.err";
  TestSupport::ChildProcess launcher({.args = {BinPath("VantorLauncher"), "--console", "--folder", folder_.Path().string()},
                                      .env = {{"VANTOR_TEST_CLIENT_OUT", clientOut_.string()}},
                                      .stdoutFile = out,
                                      .stderrFile = err});
  const std::regex moving("update \\[[#-]{30}\\] +\\d+%  [0-9.]+ [KMG]?i?B/[0-9.]+ [KMG]?i?B  [^ ]+/s  [^ ]+ left");
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return std::regex_search(ReadAll(out), moving); }, 120s))
      << ReadAll(out) << ReadAll(err);
  archive.ReleaseStalls();
  ASSERT_TRUE(launcher.Wait());
  EXPECT_EQ(launcher.ExitCode(), LAUNCHER_EXIT_OK) << ReadAll(out) << ReadAll(err);
  const std::string printed = ReadAll(out);
  EXPECT_TRUE(std::regex_search(printed, std::regex("\\nupdate \\[#{30}\\] 100%  .*/s  took \\d+")))
      << printed;
  EXPECT_EQ(printed.find(" 0 B/s"), std::string::npos) << printed;
  EXPECT_EQ(printed.find('\r'), std::string::npos) << printed;  // not a terminal: plain lines
  EXPECT_NE(printed.find("client ready"), std::string::npos) << printed;
  EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));
}

// Console mode shows no window and no page: the web engine is never mapped
// into it, though a display is at hand. Its maps are read while the update
// holds it running.
TEST_F(LauncherProcessTest, ConsoleModeNeverLoadsTheWebEngine) {
  TestSupport::XvfbSession x;
  TestSupport::FaultServer archive;
  folder_.WriteConfig(ConfigWithStallingArchive(archive));
  const fs::path out = scratch_ / "console.out", err = scratch_ / "console.err";
  TestSupport::ChildProcess launcher({.args = {BinPath("VantorLauncher"), "--console", "--folder", folder_.Path().string()},
                                      .stdoutFile = out,
                                      .stderrFile = err});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadAll(out).find("update [") != std::string::npos; }, 120s))
      << ReadAll(out) << ReadAll(err);
  const std::string maps = ReadAll("/proc/" + std::to_string(launcher.Pid()) + "/maps");
  EXPECT_NE(maps.find("VantorLauncher"), std::string::npos) << "the launcher's maps were not read";
  for (const char* engine : {"libwebkit2gtk", "libjavascriptcoregtk", "VantorWebView"})
    EXPECT_EQ(maps.find(engine), std::string::npos) << engine << " is mapped into console mode";
  archive.ReleaseStalls();
  ASSERT_TRUE(launcher.Wait());
  EXPECT_EQ(launcher.ExitCode(), LAUNCHER_EXIT_OK) << ReadAll(out) << ReadAll(err);
}

TEST_F(LauncherProcessTest, InstallsTheClientAndStartsItWithItsCommandLine) {
  folder_.WriteConfig(Config());
  const TestSupport::RunResult run = RunLauncher({"--start"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));

  ASSERT_TRUE(TestSupport::WaitUntil([&] { return ClientArguments().size() >= 2; }));
  const std::vector<std::string> args = ClientArguments();
  // -PF 1 -CH 1, no login part on channel 1, the server, the download part
  // (its rate is measured) and the report address.
  ASSERT_GE(args.size(), 14u);
  const std::vector<std::string> head(args.begin() + 1, args.begin() + 12);
  EXPECT_EQ(head, (std::vector<std::string>{"-PF", "1", "-CH", "1", "-GSIP", "127.0.0.1", "-GSPORT", "40000",
                                            "-HTTP", nginx_->Url("/client.vpk"), "-CDRATE"}));
  EXPECT_EQ(args[13], "-PRHTTP");

  EXPECT_EQ(Platform::RegistryReadDword(Platform::RegistryHive::CurrentUser, kUserInfoKey, "LastUsedServerID"), 12u);
  const std::string log = folder_.LogText();
  for (const char* milestone : {"查询得到的服务器信息", "下载完成", "启动客户端的命令行参数：-PF 1 -CH 1  -GSIP 127.0.0.1 -GSPORT 40000 -HTTP "})
    EXPECT_NE(log.find(milestone), std::string::npos) << milestone << "\n" << log;
  // No key configured: the run says once that the archive is not authenticated.
  const size_t warning = log.find("is not authenticated");
  EXPECT_NE(warning, std::string::npos) << log;
  EXPECT_EQ(log.find("is not authenticated", warning + 1), std::string::npos) << log;
  // Every milestone's launch report arrived before the launcher ended (each
  // travels on a thread of its own, so not necessarily in order).
  std::vector<std::string> types;
  for (const std::string& target : Reports()) {
    std::smatch match;
    if (std::regex_search(target, match, std::regex("(^|&)type=(\\d+)"))) types.push_back(match[2]);
  }
  std::sort(types.begin(), types.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  EXPECT_EQ(types, (std::vector<std::string>{"0", "1", "99", "200", "299", "300", "400"}));

  // A second run finds the client current: nothing but the header travels.
  const size_t rangesBefore = nginx_->CountRequests([](const auto& line) { return !line.range.empty(); });
  const TestSupport::RunResult again = RunLauncher({});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(nginx_->CountRequests([](const auto& line) { return !line.range.empty(); }), rangesBefore + 1);
}

// SIGUSR1 pauses the console launcher's download (its status line says so)
// and resumes it, capped by --limit-rate: the broken reply's rest is asked
// for from where its bytes stopped, and the client is complete.
TEST_F(LauncherProcessTest, TheToggleSignalPausesAndResumesTheCappedDownload) {
  TestSupport::FaultServer archive;
  archive.Serve("/client.vpk", TestSupport::ReadFile(served_.Path() / "client.vpk"));
  // The header, the list, then the files' range stalls part-way.
  archive.Script({TestSupport::Fault::Serve(), TestSupport::Fault::Serve(), TestSupport::Fault::StallAfter(1000)});
  std::string config = Config();
  config.replace(config.find(nginx_->Url("/client.vpk")), nginx_->Url("/client.vpk").size(), archive.Url("/client.vpk"));
  folder_.WriteConfig(config);
  ChildProcess launcher({.args = {BinPath("VantorLauncher"), "--console", "--limit-rate", "300K", "--folder",
                                  folder_.Path().string()},
                         .env = {{"VANTOR_TEST_CLIENT_OUT", clientOut_.string()}}});
  ASSERT_TRUE(archive.WaitForRequests(3));
  ASSERT_TRUE(launcher.Signal(SIGUSR1));
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return launcher.StdoutSoFar().find("paused - SIGUSR1 resumes") != std::string::npos; }))
      << launcher.StdoutSoFar();
  archive.ReleaseStalls();
  ASSERT_TRUE(launcher.Signal(SIGUSR1));
  ASSERT_TRUE(launcher.Wait(180s));
  ASSERT_EQ(launcher.ExitCode(), 0) << launcher.Stdout() << launcher.Stderr();
  EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));
  std::vector<std::string> headers;
  for (const auto& request : archive.Requests()) headers.push_back(request.Header("Range"));
  const std::vector<SyncTest::SRange> ranges = SyncTest::ParseRanges(headers);
  ASSERT_GE(ranges.size(), 4u);
  EXPECT_GT(ranges[3].First, ranges[2].First);
  EXPECT_LE(ranges[3].First, ranges[2].First + 1000);
  EXPECT_EQ(ranges[3].Last, ranges[2].Last);
}

// With "ArchivePublicKey" the launcher takes the archive only with a
// signature by that key: another key's leaves the client root empty and the
// start disabled (console mode exits with the update status); a value that
// is no key stops it at start.
TEST_F(LauncherProcessTest, TakesTheArchiveOnlyWithASignatureByItsKey) {
  auto key = [&](const std::string& name, const char* kind) { return (scratch_ / (name + kind)).string(); };
  for (const char* name : {"publisher", "attacker"})
    ASSERT_EQ(AssetTest::RunPack({"keygen", key(name, ".key"), key(name, ".pub")}), 0);
  ASSERT_EQ(AssetTest::RunPack({"sign", (served_ / "client.vpk").string(), key("publisher", ".key")}), 0);
  auto keyLine = [&](const std::string& name) {
    std::string text = ReadAll(key(name, ".pub"));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "ArchivePublicKey=" + text + "\n";
  };

  folder_.WriteConfig(Config(true, 1, keyLine("attacker")));
  const TestSupport::RunResult refused = RunLauncher({"--start"});
  EXPECT_EQ(refused.exitCode, LAUNCHER_EXIT_UPDATE) << refused.out << refused.err;
  EXPECT_NE((refused.out + refused.err).find("Signature check failed"), std::string::npos) << refused.out << refused.err;
  EXPECT_NE(folder_.LogText().find("not valid for the configured public key"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "System/VantorClient.exe"));
  EXPECT_FALSE(fs::exists(clientOut_));  // nothing was started

  folder_.WriteConfig(Config(true, 1, keyLine("publisher")));
  const TestSupport::RunResult taken = RunLauncher({});
  ASSERT_EQ(taken.exitCode, 0) << taken.out << taken.err;
  EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));
  EXPECT_EQ(folder_.LogText().find("is not authenticated"), std::string::npos);

  folder_.WriteConfig(Config(true, 1, "ArchivePublicKey=not-a-key\n"));
  const TestSupport::RunResult bad = RunLauncher({});
  EXPECT_EQ(bad.exitCode, LAUNCHER_EXIT_CONFIG) << bad.out << bad.err;
  EXPECT_NE((bad.out + bad.err).find("ArchivePublicKey cannot be used"), std::string::npos) << bad.out << bad.err;
}

// An operator's console run (as root here) into a client folder that belongs
// to another user is refused before anything is written, naming the owner
// and the option; with the option it installs. The read-only check is not
// refused.
TEST_F(LauncherProcessTest, AClientFolderOfAnotherUserIsRefusedUnlessAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root can give the client folder to another user";
  folder_.WriteConfig(Config());
  fs::create_directories(folder_.ClientRoot());
  ASSERT_EQ(::chown(folder_.ClientRoot().c_str(), 4242, 4242), 0);
  const TestSupport::RunResult refused = RunLauncher({"--start"});
  EXPECT_EQ(refused.exitCode, LAUNCHER_EXIT_CONFIG) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("(user id 4242)"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--allow-other-owner"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::is_empty(folder_.ClientRoot()));
  EXPECT_FALSE(fs::exists(clientOut_));

  const TestSupport::RunResult allowed = RunLauncher({"--allow-other-owner"});
  EXPECT_EQ(allowed.exitCode, LAUNCHER_EXIT_OK) << allowed.out << allowed.err;
  EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));
  EXPECT_EQ(RunLauncher({"--check"}).exitCode, LAUNCHER_EXIT_OK);
}

// What the update cannot install ends the console run with the update
// status and starts nothing: a folder where a file goes is named, and a
// full disk is told as such (the message box, printed in console mode,
// says how much room is still needed instead of blaming the network).
TEST_F(LauncherProcessTest, AFolderInTheWayOrAFullDiskFailsTheUpdate) {
  folder_.WriteConfig(Config());
  TestSupport::WriteFile(folder_.ClientRoot() / "readme.txt/keep.txt", "the player's");
  const TestSupport::RunResult blocked = RunLauncher({"--start"});
  EXPECT_EQ(blocked.exitCode, LAUNCHER_EXIT_UPDATE) << blocked.out << blocked.err;
  EXPECT_NE(folder_.LogText().find("readme.txt failed: a folder of that name is in the way"), std::string::npos)
      << folder_.LogText();
  EXPECT_EQ(TestSupport::ReadFile(folder_.ClientRoot() / "readme.txt/keep.txt"), "the player's");
  EXPECT_FALSE(fs::exists(clientOut_));
  fs::remove_all(folder_.ClientRoot());

  const SyncTest::CSmallDisk disk("1m", folder_.ClientRoot());
  if (!disk.Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.Refusal();
  const TestSupport::RunResult full = RunLauncher({"--start"});
  EXPECT_EQ(full.exitCode, LAUNCHER_EXIT_UPDATE) << full.out << full.err;
  const std::string printed = full.out + full.err;
  const size_t told = printed.find(AssetArchive::kDiskFullText);
  ASSERT_NE(told, std::string::npos) << printed;
  EXPECT_NE(printed.find("VantorClient", told), std::string::npos) << printed;  // the folder
  EXPECT_EQ(printed.find("你的网络连接不畅"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(clientOut_));
}

TEST_F(LauncherProcessTest, ARunningLauncherOrClientRefusesTheStart) {
  folder_.WriteConfig(Config());
  {
    Platform::NamedMutex first;
    ASSERT_TRUE(first.Create(kLauncherMutexName));
    const auto started = std::chrono::steady_clock::now();
    const TestSupport::RunResult run = RunLauncher({});
    EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_RUNNING);
    EXPECT_NE(run.err.find("程序已启动"), std::string::npos) << run.err;
    // It tried a second time, 3 s later, before it gave up.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
  }
  {
    // Another updater on the client folder (vantor-sync, a launcher of
    // another user or folder): refused the same way, and nothing fetched.
    fs::create_directories(folder_.ClientRoot());
    Platform::NamedMutex updater;
    ASSERT_TRUE(updater.CreateForFolder(folder_.ClientRoot().string())) << updater.Error();
    const TestSupport::RunResult run = RunLauncher({"--start"});
    EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_RUNNING) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("Another updater (a launcher or vantor-sync) is working on the client folder"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "AssetArchive.aidlt"));
    EXPECT_FALSE(fs::exists(clientOut_));
  }
  Platform::NamedMutex client;
  ASSERT_TRUE(client.Create(kClientMutexName));
  const TestSupport::RunResult run = RunLauncher({});
  EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_RUNNING);
  EXPECT_NE(run.err.find("程序已启动"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "AssetArchive.aidlt"));
}

// Without its lock file the launcher cannot know that no other one runs: a
// link in its place is refused, never followed, and the start with it.
TEST_F(LauncherProcessTest, ALinkInPlaceOfTheLockFileRefusesTheStart) {
  folder_.WriteConfig(Config());
  const fs::path target = scratch_ / "chosen-by-someone-else";
  fs::create_symlink(target, home_.RuntimeDir() / (std::string(kLauncherMutexName) + ".lock"));
  const TestSupport::RunResult run = RunLauncher({});
  EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_RUNNING);
  EXPECT_NE(run.err.find("is a symbolic link"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "AssetArchive.aidlt"));
}

// The window cannot be made without its background: that launcher ends
// before any window, saying why (a message box, printed without a display),
// and installs nothing. Console mode shows no window and reads no skin: the
// same folder without OperatorTex installs the client.
TEST_F(LauncherProcessTest, WithoutTheSkinTheWindowSaysWhyAndConsoleModeRuns) {
  folder_.WriteConfig(Config());
  fs::remove_all(folder_.Path() / "OperatorTex");
  const TestSupport::RunResult window =
      TestSupport::RunChild({.args = {BinPath("VantorLauncher"), "--folder", folder_.Path().string()},
                             .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"}},
                            180s);
  EXPECT_EQ(window.exitCode, LAUNCHER_EXIT_CONFIG) << window.out << window.err;
  EXPECT_NE(window.err.find("[message box] VantorLauncher: 加载图片失败："), std::string::npos) << window.err;
  EXPECT_NE(folder_.LogText().find("加载图片失败"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "AssetArchive.aidlt"));

  const TestSupport::RunResult console = RunLauncher({});
  EXPECT_EQ(console.exitCode, LAUNCHER_EXIT_OK) << console.out << console.err;
  EXPECT_NE(console.out.find("client ready"), std::string::npos) << console.out;
  EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));
}

TEST_F(LauncherProcessTest, AClientThatDoesNotStartKeepsTheLauncherReporting) {
  // The client ends at once, as a client missing a library does; the check
  // waits long enough that it surely has, however slow this machine.
  folder_.WriteConfig(Config(true, 1, "ClientStartCheckMs=60000\n"));
  TestSupport::RunResult run = RunLauncher({"--start"}, {{"VANTOR_TEST_CLIENT_EXIT", "1"}});
  EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_CLIENT) << run.out << run.err;
  EXPECT_NE(run.err.find("启动客户端失败"), std::string::npos) << run.err;
  EXPECT_FALSE(Platform::RegistryReadDword(Platform::RegistryHive::CurrentUser, kUserInfoKey, "LastUsedServerID"));

  // Not there at all (and no update to bring it): the same text, naming the
  // executable; the server picked on the command line.
  fs::remove(folder_.ClientRoot() / "System/VantorClient.exe");
  folder_.WriteConfig(Config(false));
  {
    std::lock_guard lock(mutex_);
    serverAnswer_ = R"({"id":"-1","name":"x","ip":"","port":"0"})";
  }
  run = RunLauncher({"--start", "--server", "id=3&name=B&ip=127.0.0.1&port=80"});
  EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_CLIENT) << run.out << run.err;
  EXPECT_NE(run.err.find("VantorClient.exe"), std::string::npos) << run.err;
}

TEST_F(LauncherProcessTest, WithoutTheHallLibraryTheHallPlatformStopsWithItsText) {
  folder_.WriteConfig(Config(true, 0));
  // A launcher executable with no hall library beside it or on the system path.
  const fs::path alone = scratch_ / "alone/VantorLauncher";
  fs::create_directories(alone.parent_path());
  fs::copy_file(BinPath("VantorLauncher"), alone);
  const TestSupport::RunResult run = TestSupport::RunChild(
      {.args = {alone.string(), "--console", "--start", "--folder", folder_.Path().string(), "ID=o,Key=k,PROCPARA=p"}},
      180s);
  EXPECT_EQ(run.exitCode, LAUNCHER_EXIT_STARTUP) << run.out << run.err;
  EXPECT_NE(run.err.find("加载QQGameProcMsgHelper.dll失败，无法启动launcher了"), std::string::npos) << run.err;
  EXPECT_NE(folder_.LogText().find("加载QQGameProcMsgHelper.dll失败"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.ClientRoot() / "AssetArchive.aidlt"));
}

// The processes below `pid` (children, their children...).
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> found, next{pid};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task")) {
      std::istringstream children(ReadAll(task.path() / "children"));
      for (pid_t child; children >> child;) found.push_back(child), next.push_back(child);
    }
  }
  return found;
}

// Whether a process below `pid` runs a program whose command line holds `name`.
bool RunsBelow(pid_t pid, const std::string& name) {
  for (pid_t child : Descendants(pid))
    if (ReadAll("/proc/" + std::to_string(child) + "/cmdline").find(name) != std::string::npos) return true;
  return false;
}

// The window of a channel without a web page at start (1) on Xvfb: the web
// engine starts no process while the launcher is idle and ready; the pointer
// resting on the server button loads the engine and starts its network
// process, without loading or showing the page; the click shows the page,
// for which the web process runs, and the launcher logs it as painted.
TEST_F(LauncherProcessTest, TheWebEngineRunsNothingUntilTheServerPageIsOpened) {
  TestSupport::XvfbSession x({.screen = "1280x1024x24", .compositor = true});
  const std::string services = "http://127.0.0.1:" + std::to_string(services_.Port());
  folder_.WriteConfig(Config(true, 1, "Web=" + services + "/login.html\nSelectServerURL=" + services + "/servers.html\n"));
  const std::unique_ptr<ChildProcess> launcher = StartWindow();
  // Ready: the update done and the runtime components found present (report
  // 300), long after the page of a channel that shows one would have loaded.
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    for (const std::string& report : Reports())
      if (report.find("&type=300&") != std::string::npos) return true;
    return false;
  }, 120s)) << ReadAll(scratch_ / "launcher.err");
  auto visibleWindows = [] {
    const std::string out = Tool({"xdotool", "search", "--onlyvisible", "--classname", "VantorLauncher"}).out;
    return std::count(out.begin(), out.end(), '\n');
  };
  ASSERT_EQ(visibleWindows(), 1);
  EXPECT_FALSE(RunsBelow(launcher->Pid(), "WebKit")) << "a web engine process runs with no page shown";

  Platform::CPoint window;
  ASSERT_TRUE(FindWindow(window));
  // The server button (1037, 75 x 22 from its skin image) shows once the run
  // is ready; until then the pointer on its place does nothing.
  const Platform::CRect button = Platform::MapDialogRect({374, 236, 424, 250}, 1.0);
  const int bx = window.x + button.left + 37, by = window.y + button.top + 11;
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    if (RunsBelow(launcher->Pid(), "WebKitNetworkProcess")) return true;
    Tool({"xdotool", "mousemove", std::to_string(bx - 30), std::to_string(by - 30), "mousemove", std::to_string(bx),
          std::to_string(by)});
    return false;
  }, 120s)) << ReadAll(scratch_ / "launcher.err");
  EXPECT_EQ(visibleWindows(), 1);
  EXPECT_FALSE(RunsBelow(launcher->Pid(), "WebKitWebProcess"));
  EXPECT_EQ(folder_.LogText().find("server page painted"), std::string::npos);
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    if (visibleWindows() >= 2) return true;
    Click(bx, by);
    return false;
  }, 120s)) << ReadAll(scratch_ / "launcher.err");
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return folder_.LogText().find("server page painted") != std::string::npos; },
                                     120s)) << folder_.LogText();
  EXPECT_TRUE(RunsBelow(launcher->Pid(), "WebKitWebProcess"));
}

// The real window on Xvfb with a compositing manager: once the update and
// the runtime check are done, a click on the start button starts the client.
// Channel 0 shows its login page from the start, in a dialog as large as the
// main window and lying over it: outside the page's rectangle the clicks are
// the main window's, whether a page is set (loaded or not yet) or none is.
TEST_F(LauncherProcessTest, TheWindowStartsTheClientWhenStartIsClicked) {
  const std::string services = "http://127.0.0.1:" + std::to_string(services_.Port());
  const struct {
    const char* shot;
    int channel;
    std::string more;
  } cases[] = {
      {"launcher-window.png", 1, ""},
      {"launcher-window-login-unset.png", 0, ""},
      {"launcher-window-login-page.png", 0, "Web=" + services + "/login.html\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    TestSupport::XvfbSession x({.screen = "1280x1024x24", .compositor = true});
    fs::remove(clientOut_);
    folder_.WriteConfig(Config(true, 1, c.more, c.channel));
    const std::unique_ptr<ChildProcess> launcher = StartWindow({{"VANTOR_TEST_CLIENT_OUT", clientOut_.string()}});
    Platform::CPoint window;
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return FindWindow(window); }, 120s)) << ReadAll(scratch_ / "launcher.err");

    // The start button: its template place, its size that of the skin's image.
    const Platform::CRect start = Platform::MapDialogRect({431, 229, 569, 257}, 1.0);
    const int cx = window.x + start.left + 100, cy = window.y + start.top + 22;
    const fs::path shot = scratch_ / c.shot;
    // A disabled button ignores the click: keep clicking until the client runs.
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
      if (fs::exists(clientOut_)) return true;
      Tool({"import", "-window", "root", shot.string()});
      Click(cx, cy);
      return false;
    }, 120s)) << ReadAll(scratch_ / "launcher.err") << folder_.LogText();
    EXPECT_TRUE(launcher->Wait());
    EXPECT_EQ(launcher->ExitCode(), 0);
    EXPECT_TRUE(SyncTest::TreeMatches(source_.Path(), folder_.ClientRoot()));
    const fs::path artefacts = fs::path(VANTOR_BIN_DIR).parent_path() / "test-artifacts" / "launcher";
    fs::create_directories(artefacts);
    fs::copy_file(shot, artefacts / c.shot, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
