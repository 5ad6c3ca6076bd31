// The example program on a real X display (Xvfb) with a compositing manager:
// the window's place and size, its transparency on screen, hover and click
// through xdotool, and clicks on transparent pixels reaching the window
// below. The screenshot is kept in the build folder (test-artifacts/ui).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"
#include "tests/Support/Xvfb.h"
#include "tests/UI/GuiTools.h"

namespace fs = std::filesystem;
using namespace UiTest;

namespace {

// Colours of the example's skin (opaque, so they reach the screen as they are).
constexpr uint32_t kBackdrop = 0x3060A0;
constexpr uint32_t kPanel = 0x1E2A3A;
constexpr uint32_t kStartHighlight = 0x40A0FF;

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

Geometry ReadyLine(const fs::path& out) {
  Geometry g;
  std::istringstream in(ReadOrEmpty(out));
  std::string word;
  while (in >> word)
    if (word == "ready") in >> g.x >> g.y >> g.width >> g.height;
  return g;
}

class UiGui : public ::testing::Test {
 protected:
  fs::path Example() const { return fs::path(VANTOR_BIN_DIR) / "ui_example"; }

  std::unique_ptr<TestSupport::ChildProcess> Start(const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> args{Example().string(), "--skin", (dir_ / "skin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildOptions{
        .args = args,
        .env = GuiEnv(),
        .stdoutFile = dir_ / (name + ".out"),
        .stderrFile = dir_ / (name + ".err"),
    });
  }

  bool Visible(const std::string& title) {
    return Tool({"xdotool", "search", "--onlyvisible", "--name", title}).exitCode == 0;
  }

  void Pointer(int x, int y, bool click) {
    std::vector<std::string> args{"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
    if (click) args.insert(args.end(), {"click", "1"});
    ASSERT_EQ(Tool(args).exitCode, 0);
  }

  TestSupport::XvfbSession x_{{.screen = "1024x768x24", .compositor = true}};
  TestSupport::TempDir dir_{"ui-gui"};
};

TEST_F(UiGui, ExampleWindowIsTranslucentCentredAndClickable) {
  auto backdrop = Start("backdrop", {"--backdrop"});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Visible("Vantor UI backdrop"); }))
      << ReadOrEmpty(dir_ / "backdrop.err");
  auto example = Start("example", {});
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadyLine(dir_ / "example.out").width > 0; }))
      << ReadOrEmpty(dir_ / "example.err");
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Visible("Vantor UI example"); }));

  // The background's size, centred on the screen as the captioned window
  // would be (3 px frames and a 23 px caption): (1024-486)/2, (768-349)/2.
  Geometry g = ReadyLine(dir_ / "example.out");
  EXPECT_EQ(g.width, 480);
  EXPECT_EQ(g.height, 320);
  EXPECT_EQ(g.x, 269);
  EXPECT_EQ(g.y, 209);
  TestSupport::RunResult geometry =
      Tool({"xdotool", "search", "--onlyvisible", "--name", "Vantor UI example", "getwindowgeometry"});
  EXPECT_NE(geometry.out.find("Position: 269,209"), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("Geometry: 480x320"), std::string::npos) << geometry.out;

  // On screen: the desktop (the backdrop) through the transparent margin, the
  // panel where the skin is opaque, a mix where its rim is half transparent.
  fs::path shot = dir_ / "screen.png";
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    Screenshot s(shot);
    return s.Valid() && s.Rgb(g.x + 5, g.y + 5) == kBackdrop && s.Rgb(g.x + 250, g.y + 165) == kPanel;
  })) << "the compositor never showed the window over the backdrop";
  Screenshot screen(shot);
  uint32_t rim = screen.Rgb(g.x + 37, g.y + 150);
  EXPECT_NE(rim, kBackdrop);
  EXPECT_NE(rim, kPanel);
  fs::path artefacts = ArtefactFolder("ui");
  fs::copy_file(shot, artefacts / "example-window.png", fs::copy_options::overwrite_existing);

  // Hover shows the highlight image, a click reaches the dialog.
  int startX = g.x + 290 + 70, startY = g.y + 230 + 20;
  Pointer(startX, startY, false);
  EXPECT_TRUE(TestSupport::WaitUntil([&] {
    Screenshot s(dir_ / "hover.png");
    return s.Rgb(g.x + 295, g.y + 265) == kStartHighlight;
  }));
  fs::copy_file(dir_ / "hover.png", artefacts / "example-window-hover.png", fs::copy_options::overwrite_existing);
  Pointer(startX, startY, true);
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return Contains(dir_ / "example.out", "command 1001"); }));

  // A click on a transparent pixel goes to the window below.
  Pointer(g.x + 5, g.y + 5, true);
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return Contains(dir_ / "backdrop.out", "backdrop click"); }));
  std::string backdropOut = ReadOrEmpty(dir_ / "backdrop.out");
  EXPECT_NE(backdropOut.find("backdrop click " + std::to_string(g.x + 5) + " " + std::to_string(g.y + 5)),
            std::string::npos)
      << backdropOut;

  // A message box (GTK dialog) keeps the dialog's timers running until it is answered.
  Pointer(g.x + 376 + 12, g.y + 46 + 12, true);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Visible("Vantor notice"); }));
  auto ticks = [&] {
    std::string out = ReadOrEmpty(dir_ / "example.out");
    size_t n = 0;
    for (size_t at = out.find("tick"); at != std::string::npos; at = out.find("tick", at + 1)) ++n;
    return n;
  };
  size_t seen = ticks();
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return ticks() >= seen + 2; }));
  EXPECT_EQ(ReadOrEmpty(dir_ / "example.out").find("notice answer"), std::string::npos);
  ASSERT_EQ(Tool({"xdotool", "search", "--onlyvisible", "--name", "Vantor notice", "windowfocus", "--sync"}).exitCode, 0);
  ASSERT_EQ(Tool({"xdotool", "key", "Return"}).exitCode, 0);
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return Contains(dir_ / "example.out", "notice answer 1"); }))
      << ReadOrEmpty(dir_ / "example.out");

  // The close button ends the dialog and the program.
  Pointer(g.x + 408 + 12, g.y + 46 + 12, true);
  ASSERT_TRUE(example->Wait(TestSupport::kGenerousTimeout));
  EXPECT_EQ(example->ExitCode(), 0) << example->Describe() << ReadOrEmpty(dir_ / "example.err");
  std::string out = ReadOrEmpty(dir_ / "example.out");
  EXPECT_EQ(out.find("command 1001"), out.rfind("command 1001")) << "one click, one command:\n" << out;
  EXPECT_NE(out.find("command 1002"), std::string::npos);
}

}  // namespace
