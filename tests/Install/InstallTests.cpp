// The launcher as a Linux application: what `cmake --install` puts into a
// prefix, the Debian package cpack makes of this build folder, the installed
// launcher finding its run-time modules in its private folder, the starter of
// the desktop entry choosing the player's launcher folder, and every
// program's --help and --version.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ChildProcess;
using TestSupport::RunChild;
using TestSupport::RunResult;

const fs::path kBuildDir = VANTOR_BUILD_DIR;
const fs::path kBinDir = VANTOR_INSTALL_BINDIR;
const fs::path kModuleDir = VANTOR_INSTALL_MODULEDIR;
const fs::path kDataDir = VANTOR_INSTALL_DATADIR;
const std::vector<std::string> kInstalledPrograms = {"VantorLauncher", "vantor-pack", "vantor-sync", "vantor-skin",
                                                     "vantor-hall"};
const std::vector<std::string> kModules = {"QQGameProcMsgHelper.so", "dsetup.so", "d3d9.so", "xactengine3_7.so",
                                           "VantorWebView.so"};
const fs::path kDesktopEntry = kDataDir / "applications/vantor-launcher.desktop";
const fs::path kIcon = kDataDir / "icons/hicolor/scalable/apps/vantor-launcher.svg";
// The launcher's exit statuses (VantorLauncher --help).
constexpr int kExitConfig = 3;
constexpr int kExitStartupStopped = 4;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

RunResult Execute(std::vector<std::string> args, std::chrono::seconds timeout = 60s) {
  return RunChild({.args = std::move(args)}, timeout);
}

// Every file an installation puts below its prefix, relative to `root`.
std::set<std::string> ExpectedFiles(const fs::path& prefix) {
  std::set<std::string> files;
  for (const std::string& program : kInstalledPrograms) files.insert(prefix / kBinDir / program);
  files.insert(prefix / kBinDir / "vantor-launcher");
  for (const std::string& module : kModules) files.insert(prefix / kModuleDir / module);
  files.insert(prefix / kDesktopEntry);
  files.insert(prefix / kIcon);
  return files;
}

std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root));
  return files;
}

// An installation below `root` with the prefix `prefix`: the listed files and
// no others, the programs and the starter executable, the modules shared
// objects, the desktop entry clean for the desktop's own checker, the icon
// drawable.
void ExpectInstalledTree(const fs::path& root, const fs::path& prefix) {
  EXPECT_EQ(FilesBelow(root), ExpectedFiles(prefix));
  std::vector<std::string> runnable = kInstalledPrograms;
  runnable.push_back("vantor-launcher");
  for (const std::string& program : runnable) {
    const fs::perms perms = fs::status(root / prefix / kBinDir / program).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << program;
  }
  for (const std::string& module : kModules)
    EXPECT_EQ(TestSupport::ReadFile(root / prefix / kModuleDir / module).substr(0, 4), "\x7f" "ELF") << module;

  const RunResult desktop = Execute({"desktop-file-validate", root / prefix / kDesktopEntry});
  EXPECT_EQ(desktop.exitCode, 0) << desktop.out << desktop.err;
  EXPECT_EQ(desktop.out + desktop.err, "");
  TestSupport::TempDir drawn{"icon"};
  const RunResult icon = Execute({"rsvg-convert", "-w", "48", "-h", "48", "-o", drawn / "icon.png", root / prefix / kIcon});
  ASSERT_EQ(icon.exitCode, 0) << icon.err;
  EXPECT_EQ(drawn.Read("icon.png").substr(0, 4), "\x89PNG");
}

// This build installed once into a temporary prefix with `cmake --install`.
class InstalledPrefix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TestSupport::TempDir("install-prefix");
    const RunResult install = Execute({VANTOR_CMAKE_COMMAND, "--install", kBuildDir, "--prefix", prefix_->String()}, 600s);
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  static fs::path Bin(const std::string& program) { return prefix_->Path() / kBinDir / program; }

  static TestSupport::TempDir* prefix_;
};

TestSupport::TempDir* InstalledPrefix::prefix_ = nullptr;

TEST_F(InstalledPrefix, HoldsTheProgramsTheModulesTheDesktopEntryAndItsIcon) {
  ExpectInstalledTree(prefix_->Path(), "");
  // The installed launcher runs where it lies, directly and through the starter.
  for (const char* program : {"VantorLauncher", "vantor-launcher"}) {
    const RunResult version = Execute({Bin(program), "--version"});
    EXPECT_EQ(version.exitCode, 0) << program;
    EXPECT_EQ(version.out, "VantorLauncher " VANTOR_VERSION "\n") << program;
  }
}

TEST_F(InstalledPrefix, TheStarterRunsTheLauncherOnThePlayersLauncherFolder) {
  TestSupport::IsolatedHome home;
  const fs::path fallback = home.Home() / ".local/share/Vantor";
  const fs::path elsewhere = home.Root() / "elsewhere";
  const fs::path given = home.Root() / "given";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    std::vector<std::string> args;
    fs::path folder;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", elsewhere}}, {}, {}, elsewhere / "Vantor"},
      {"no XDG_DATA_HOME", {}, {"XDG_DATA_HOME"}, {}, fallback},
      {"a relative XDG_DATA_HOME is ignored", {{"XDG_DATA_HOME", "relative/data"}}, {}, {}, fallback},
      {"a folder on the command line", {{"XDG_DATA_HOME", elsewhere}}, {}, {"--folder", given}, given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {Bin("vantor-launcher"), "--console"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No Launcher.cfg there: the launcher names the file it could not open.
    const RunResult run = RunChild({.args = args, .env = c.env, .unsetEnv = c.unset}, 60s);
    EXPECT_EQ(run.exitCode, kExitConfig) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out + run.err, "Open " + c.folder.string())) << run.out << run.err;
  }
}

TEST(DebianPackage, InstallsALauncherThatFindsItsModulesAndReachesTheHall) {
  TestSupport::TempDir out{"deb-out"};
  const RunResult pack = RunChild({.args = {VANTOR_CPACK_COMMAND, "-G", "DEB", "--config", kBuildDir / "CPackConfig.cmake",
                                            "-B", out.String()},
                                   .workDir = kBuildDir},
                                  600s);
  ASSERT_EQ(pack.exitCode, 0) << pack.out << pack.err;
  std::vector<fs::path> debs;
  for (const auto& entry : fs::directory_iterator(out.Path()))
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  ASSERT_EQ(debs.size(), 1u) << pack.out;
  const fs::path deb = debs.front();

  auto field = [&](const char* name) {
    std::string value = Execute({"dpkg-deb", "-f", deb, name}).out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  };
  EXPECT_EQ(field("Package"), "vantor-launcher");
  EXPECT_EQ(field("Version"), VANTOR_VERSION);
  EXPECT_EQ(field("Section"), "games");
  EXPECT_TRUE(Contains(field("Maintainer"), "<launcher@vantor.example>"));
  // The linked libraries as dpkg-shlibdeps found them, and 7-Zip's library,
  // which is loaded at run time.
  const std::string depends = field("Depends");
  for (const char* package : {"libc6", "libgtk-3-0", "libcurl4", "p7zip-full"})
    EXPECT_TRUE(Contains(depends, package)) << package << " not in " << depends;

  TestSupport::TempDir root{"deb-root"};
  const RunResult unpack = Execute({"dpkg-deb", "-x", deb, root.String()});
  ASSERT_EQ(unpack.exitCode, 0) << unpack.err;
  ExpectInstalledTree(root.Path(), "usr");

  // The launcher as the desktop entry starts it, on the hall platform: it
  // loads the hall's library from its private module folder and greets the
  // installed hall stand-in, and the hall going away ends the run.
  TestSupport::IsolatedHome home;
  const fs::path bin = root / "usr" / kBinDir;
  const fs::path folder = home.DataHome() / "Vantor";
  const RunResult skin = Execute({bin / "vantor-skin", folder});
  ASSERT_EQ(skin.exitCode, 0) << skin.err;
  TestSupport::WriteFile(folder / "Launcher.cfg", "[ErrorLog]\nOutLogCondition=1\n[Launcher]\nPlatform=0\nChannel=0\n");
  ChildProcess hall({.args = {bin / "vantor-hall", "--accept", "room_7"}, .interactiveStdin = true});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Contains(hall.StdoutSoFar(), "listening"); })) << hall.StderrSoFar();
  ChildProcess launcher({.args = {bin / "vantor-launcher", "--console", "ID=o,Key=k,PROCPARA=room_7"}});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Contains(hall.StdoutSoFar(), "connected room_7") || !launcher.Running(); }));
  ASSERT_TRUE(Contains(hall.StdoutSoFar(), "connected room_7")) << launcher.Describe() << "\n" << launcher.StderrSoFar();
  ASSERT_TRUE(hall.WriteStdin("drop\n"));
  ASSERT_TRUE(launcher.Wait(120s)) << launcher.Describe();
  EXPECT_EQ(launcher.ExitCode(), kExitStartupStopped) << launcher.Describe() << "\n" << launcher.Stderr();
  EXPECT_TRUE(fs::is_directory(folder / "Log"));
}

TEST(Programs, EveryProgramAnswersHelpAndVersion) {
  for (const char* name : {"VantorLauncher", "vantor-pack", "vantor-sync", "vantor-skin", "vantor-hall", "ui_example",
                           "ui_web_example"}) {
    SCOPED_TRACE(name);
    const std::string program = std::string(VANTOR_BIN_DIR) + "/" + name;
    // Without a display, so that a window program that ignored the option
    // would run on (and be stopped at the time-out) instead of showing.
    auto run = [&](const char* option) {
      return RunChild({.args = {program, option}, .unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"}}, 60s);
    };
    const RunResult version = run("--version");
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, std::string(name) + " " VANTOR_VERSION "\n");
    const RunResult help = run("--help");
    EXPECT_EQ(help.exitCode, 0) << help.err;
    // The usage text, which names both options.
    EXPECT_TRUE(Contains(help.out, "--help") && Contains(help.out, "--version")) << help.out;
  }
}

}  // namespace
