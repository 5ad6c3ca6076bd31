// The window layer in a process of its own (window_probe): on GTK under Xvfb
// with the openbox window manager - keep-above and iconifying are requests
// to a window manager, and an X server alone honours neither - driven with
// xdotool and checked through the X properties the desktop reads; and the
// start of the window system, which only a fresh process can show.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/UniqueFd.h"
#include "tests/Support/Wait.h"
#include "tests/Support/Xvfb.h"

namespace fs = std::filesystem;
using TestSupport::WaitUntil;

namespace {

size_t CountLines(const std::string& text, const std::string& line) {
  size_t count = 0;
  std::istringstream in(text);
  for (std::string each; std::getline(in, each);) count += each == line;
  return count;
}

// The session sets DISPLAY for this process; its children inherit it. The C
// locale keeps GTK's button labels (and their Alt mnemonics) in English.
std::vector<std::pair<std::string, std::string>> GuiEnv() {
  return {{"GDK_BACKEND", "x11"}, {"GDK_GL", "disable"}, {"NO_AT_BRIDGE", "1"}, {"LC_ALL", "C"}, {"LANGUAGE", "C"}};
}

TestSupport::RunResult Tool(std::vector<std::string> args) {
  return TestSupport::RunChild({.args = std::move(args), .env = GuiEnv()}, TestSupport::kGenerousTimeout);
}

fs::path Probe() { return fs::path(VANTOR_BIN_DIR) / "window_probe"; }

// The X window of our shown window titled exactly `title` (0 while there is none).
unsigned long FindWindow(const std::string& title) {
  TestSupport::RunResult found = Tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  std::istringstream in(found.out);
  unsigned long id = 0;
  in >> id;
  return found.exitCode == 0 ? id : 0;
}

std::string Property(unsigned long window, const std::string& name) {
  return Tool({"xprop", "-id", std::to_string(window), name}).out;
}

// Client windows bottom to top, as the window manager stacks them.
std::vector<unsigned long> Stacking() {
  std::string out = Tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
  std::vector<unsigned long> ids;
  static const std::regex hex("0x[0-9a-fA-F]+");
  for (std::sregex_iterator it(out.begin(), out.end(), hex), end; it != end; ++it)
    ids.push_back(std::stoul(it->str(), nullptr, 16));
  return ids;
}

// Whether `upper` lies above `lower` in the window manager's stacking.
bool Above(unsigned long upper, unsigned long lower) {
  std::vector<unsigned long> ids = Stacking();
  auto u = std::find(ids.begin(), ids.end(), upper), l = std::find(ids.begin(), ids.end(), lower);
  return u != ids.end() && l != ids.end() && u > l;
}

class WindowGui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkfifo(Fifo().c_str(), 0600), 0) << errno;
    probe_ = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildOptions{
        .args = {Probe().string(), "run", Fifo().string()},
        .env = GuiEnv(),
        .stdoutFile = dir_ / "probe.out",
        .stderrFile = dir_ / "probe.err",
    });
    // The write end opens once the probe's reader has opened its end.
    ASSERT_TRUE(WaitUntil([&] {
      commands_.Reset(open(Fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      return commands_.Get() >= 0 || !probe_->Running();
    }));
    ASSERT_GE(commands_.Get(), 0) << Err();
    ASSERT_EQ(fcntl(commands_.Get(), F_SETFL, 0), 0);
  }

  void TearDown() override {
    // "quit" ends the probe, which may be gone before its "done" line is
    // read: the exit status below is what tells.
    if (commands_.Get() >= 0) {
      const std::string quit = "quit\n";
      EXPECT_EQ(write(commands_.Get(), quit.data(), quit.size()), static_cast<ssize_t>(quit.size()));
    }
    commands_.Reset();
    if (!probe_) return;
    EXPECT_TRUE(probe_->Wait(TestSupport::kGenerousTimeout)) << Err();
    EXPECT_EQ(probe_->ExitCode(), 0) << probe_->Describe() << "\n" << Err();
  }

  fs::path Fifo() const { return dir_ / "commands"; }
  // The files exist from the probe's start on.
  std::string Out() const { return TestSupport::ReadFile(dir_ / "probe.out"); }
  std::string Err() const { return TestSupport::ReadFile(dir_ / "probe.err"); }
  bool Said(const std::string& line, size_t times = 1) const { return CountLines(Out(), line) >= times; }

  // Sends a command and waits until the probe has carried it out.
  void Send(const std::string& command) {
    std::string line = command + "\n";
    ASSERT_EQ(write(commands_.Get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string done = "done " + std::to_string(++sent_);
    ASSERT_TRUE(WaitUntil([&] { return Said(done) || !probe_->Running(); }) && probe_->Running())
        << command << "\n" << Out() << Err();
  }

  unsigned long Window(const std::string& title) {
    unsigned long id = 0;
    EXPECT_TRUE(WaitUntil([&] { return (id = FindWindow(title)) != 0; })) << title;
    return id;
  }

  // Gives the window the keyboard through the window manager, then types.
  void Key(unsigned long window, const std::string& keys) {
    ASSERT_EQ(Tool({"xdotool", "windowactivate", "--sync", std::to_string(window)}).exitCode, 0);
    ASSERT_EQ(Tool({"xdotool", "key", keys}).exitCode, 0);
  }

  TestSupport::XvfbSession x_{{.screen = "1024x768x24", .windowManager = true}};
  TestSupport::TempDir dir_{"window-gui"};
  std::unique_ptr<TestSupport::ChildProcess> probe_;
  TestSupport::UniqueFd commands_;
  int sent_ = 0;
};

TEST_F(WindowGui, WorkerBoxesAreAnsweredWithTheKeyboardWhileTimersRun) {
  struct Case {
    std::string type, caption, title, keys;
    int answer;
  } cases[] = {
      {"yesnocancel", "-", "Vantor probe", "Return", 6},   // the first button is the default; the title is the application's
      {"yesnocancel", "second", "second", "alt+n", 7},     // a No button
      {"yesnocancel", "third", "third", "alt+c", 2},       // and a Cancel button
      {"yesnocancel", "fourth", "fourth", "alt+F4", 2},    // closed by the window manager: Cancel
      {"ok", "fifth", "fifth", "alt+F4", 1},               // closed: OK
      {"yesno", "sixth", "sixth", "Escape", 7},            // closed with Escape: No
  };
  for (const Case& c : cases) {
    Send("ask " + c.type + " " + c.caption + " question " + c.caption);
    unsigned long box = Window(c.title);
    ASSERT_NE(box, 0u) << Out() << Err();
    // The GUI thread's timer goes on while the box is up and the worker waits.
    size_t ticks = CountLines(Out(), "tick");
    ASSERT_TRUE(WaitUntil([&] { return CountLines(Out(), "tick") >= ticks + 2; })) << Out();
    Key(box, c.keys);
    EXPECT_TRUE(WaitUntil([&] { return Said("answer " + c.caption + " " + std::to_string(c.answer)); }))
        << c.caption << "\n" << Out();
    ASSERT_TRUE(WaitUntil([&] { return FindWindow(c.title) == 0; }));
  }
}

TEST_F(WindowGui, EnterAndEscapeReachTheDialog) {
  unsigned long dialog = Window("window probe");
  Key(dialog, "Return");
  Key(dialog, "KP_Enter");
  Key(dialog, "Escape");
  EXPECT_TRUE(WaitUntil([&] { return Said("command 1014", 2) && Said("command 2"); })) << Out();
}

TEST_F(WindowGui, TopmostWindowStaysAboveLaterOnesAndTakesItsOwnedWindowAlong) {
  Send("window first");
  Send("window A");
  Send("topmost A");
  Send("window later");
  Send("window owned A");
  Send("icon A");
  unsigned long a = Window("A"), first = Window("first"), later = Window("later"), owned = Window("owned");
  EXPECT_TRUE(WaitUntil([&] { return Above(a, later) && Above(later, first) && Above(owned, a); }))
      << Tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out << a << " " << later << " " << owned;
  EXPECT_NE(Property(a, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  EXPECT_EQ(Property(later, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  std::string ownedState = Property(owned, "_NET_WM_STATE");
  EXPECT_NE(ownedState.find("_NET_WM_STATE_ABOVE"), std::string::npos) << ownedState;
  EXPECT_NE(ownedState.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << ownedState;
  std::ostringstream aHex;
  aHex << std::hex << a;
  EXPECT_NE(Property(owned, "WM_TRANSIENT_FOR").find(aHex.str()), std::string::npos);
  EXPECT_NE(Property(a, "_NET_WM_ICON").find("32"), std::string::npos);  // 32 x 32
  EXPECT_NE(Property(a, "_NET_WM_NAME").find("\"A\""), std::string::npos);

  Send("notopmost A");
  EXPECT_TRUE(WaitUntil([&] { return Property(a, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos; }));
  EXPECT_EQ(Property(owned, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
}

TEST_F(WindowGui, MinimizedWindowIsRestored) {
  Send("window M");
  unsigned long m = Window("M");
  auto state = [&] { return Property(m, "WM_STATE"); };
  auto hidden = [&] { return Property(m, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos; };
  ASSERT_TRUE(WaitUntil([&] { return state().find("Normal") != std::string::npos; })) << state();

  Send("minimize M");
  EXPECT_TRUE(WaitUntil([&] { return state().find("Iconic") != std::string::npos && hidden(); })) << state();
  Send("restore M");
  EXPECT_TRUE(WaitUntil([&] { return state().find("Normal") != std::string::npos && !hidden(); })) << state();

  // Minimized by the desktop: the window learns it, and restores from there.
  ASSERT_EQ(Tool({"xdotool", "windowminimize", "--sync", std::to_string(m)}).exitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return Said("size M minimized", 2); })) << Out();
  Send("restore M");
  EXPECT_TRUE(WaitUntil([&] { return state().find("Normal") != std::string::npos && !hidden(); })) << state();
  EXPECT_TRUE(WaitUntil([&] { return Said("size M restored", 2); })) << Out();
}

// Before the GUI thread starts the window system, a post from another thread
// is refused (it would otherwise reach the first window) and starts nothing:
// the display is still chosen afterwards.
TEST(WindowStart, PostBeforeTheStartIsRefusedAndPicksNoBackend) {
  TestSupport::XvfbSession x({.screen = "640x480x24"});
  TestSupport::RunResult run = TestSupport::RunChild({.args = {Probe().string(), "early"}, .env = GuiEnv()},
                                                     TestSupport::kGenerousTimeout);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("early post 0 box 7"), std::string::npos) << run.out;  // a Yes/No box nobody saw: No
  EXPECT_NE(run.out.find("backend Gtk"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("first handle 0x100 received 0"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("early question"), std::string::npos) << run.err;  // the text went to the diagnostics
}

}  // namespace
