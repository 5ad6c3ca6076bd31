// scripts/demo in a window on Xvfb with a compositing manager, played as a
// player plays it: once the client is current, open the server list, pick
// the second server on the page, press start. Screenshots of the server page
// and of the window go to build/test-artifacts/demo.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "tests/Demo/DemoTestSupport.h"
#include "tests/Support/Wait.h"
#include "tests/Support/Xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Places in the window at scale 1 (dialog units x 6/4, y 13/8; a button is
// as large as its skin image): the server button (1037 at 374,236, 75 x 22),
// the start button (1014 at 431,229, 210 x 52), and the page's second server
// row (the page at 158,96 lists row N at x 24-324, y 72 + 66 N to 128 + 66 N).
constexpr int kServerButtonX = 561 + 37, kServerButtonY = 383 + 11;
constexpr int kStartX = 646 + 105, kStartY = 372 + 26;
constexpr int kSecondRowX = 237 + 174, kSecondRowY = 156 + 72 + 66 + 28;

// What only the page paints: the status dot of its second row (#4cc38a, a
// disc of 12 px at page x 43-55 in the row's middle). Under it the main
// window shows its banner's hills; the page's panel colour (#16212c) would
// not do, the main window has it too in the panel beneath.
constexpr int kSecondDotX = 237 + 49, kSecondDotY = kSecondRowY;
constexpr std::array<int, 3> kServerDotColour = {0x4C, 0xC3, 0x8A};

std::array<int, 3> PixelAt(const fs::path& image, int x, int y) {
  const TestSupport::RunResult r = TestSupport::RunChild(
      {.args = {"convert", image.string(), "-format",
                "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)] "
                "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)] "
                "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]",
                "info:"}},
      TestSupport::kGenerousTimeout);
  std::array<int, 3> rgb{-1, -1, -1};
  std::istringstream(r.out) >> rgb[0] >> rgb[1] >> rgb[2];
  return rgb;
}

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 4) return false;
  return true;
}

struct SWindow {
  int x = -1, y = -1, width = 0, height = 0;
};

class DemoGuiTest : public ::testing::Test {
 protected:
  const std::vector<std::pair<std::string, std::string>> gui_ = {
      {"GDK_BACKEND", "x11"}, {"GDK_GL", "disable"}, {"NO_AT_BRIDGE", "1"}};

  TestSupport::RunResult Tool(std::vector<std::string> args) {
    return TestSupport::RunChild({.args = std::move(args), .env = gui_}, TestSupport::kGenerousTimeout);
  }
  // The launcher's visible windows: the main window, and the server page
  // over it while it is shown.
  std::vector<std::string> VisibleWindows() {
    const std::string out = Tool({"xdotool", "search", "--onlyvisible", "--classname", "VantorLauncher"}).out;
    std::vector<std::string> ids;
    std::smatch match;
    for (auto it = out.cbegin(); std::regex_search(it, out.cend(), match, std::regex("\\d+")); it = match.suffix().first)
      ids.push_back(match[0]);
    return ids;
  }
  bool FindMainWindow(SWindow& window) {
    const std::string out =
        Tool({"xdotool", "search", "--onlyvisible", "--name", "VantorLauncher", "getwindowgeometry"}).out;
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("Position: (\\d+),(\\d+).*\\n.*Geometry: (\\d+)x(\\d+)"))) return false;
    window = {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
    return true;
  }
  void Click(const SWindow& w, int x, int y) {
    Tool({"xdotool", "mousemove", std::to_string(w.x + x), std::to_string(w.y + y), "click", "1"});
  }
  void Screenshot(const SWindow& w, const fs::path& file) {
    const std::string crop = std::to_string(w.width) + "x" + std::to_string(w.height) + "+" + std::to_string(w.x) +
                             "+" + std::to_string(w.y);
    Tool({"import", "-window", "root", "-crop", crop, "+repage", file.string()});
  }
};

TEST_F(DemoGuiTest, ThePlayerPicksTheSecondServerAndStartsTheClient) {
  TestSupport::XvfbSession x({.screen = "1280x1024x24", .compositor = true});
  DemoTest::CDemoFolder demo;
  TestSupport::TempDir scratch("demo-gui");
  TestSupport::ChildOptions options = demo.Options({}, gui_);
  options.stdoutFile = scratch / "demo.out";
  options.stderrFile = scratch / "demo.err";
  TestSupport::ChildProcess run(std::move(options));
  auto output = [&] { return TestSupport::ReadFile(scratch / "demo.out") + TestSupport::ReadFile(scratch / "demo.err"); };

  // Packing the demo comes first: a generous bound for a slow build.
  SWindow window;
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return FindMainWindow(window); }, 600s)) << output();
  // The server button shows once the client is current and the runtime
  // components are there; until then a click on its place does nothing.
  const fs::path mainShot = scratch / "demo-main-window.png";
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    if (VisibleWindows().size() >= 2) return true;
    Screenshot(window, mainShot);
    Click(window, kServerButtonX, kServerButtonY);
    return false;
  }, 300s)) << output();
  // The main window as it was when the page was asked for lacks the page's
  // mark: the wait below cannot pass without the page.
  ASSERT_FALSE(Near(PixelAt(mainShot, kSecondDotX, kSecondDotY), kServerDotColour));
  // The page has painted once its second row's dot shows; a click on that
  // row then hands the server to the launcher and the page hides itself.
  const fs::path pageShot = scratch / "demo-server-page.png";
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    Screenshot(window, pageShot);
    return Near(PixelAt(pageShot, kSecondDotX, kSecondDotY), kServerDotColour);
  }, 120s)) << output();
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    if (VisibleWindows().size() < 2) return true;
    Click(window, kSecondRowX, kSecondRowY);
    return false;
  }, 120s)) << output();
  EXPECT_NE(demo.AccessLog().find("GET /servers.html 200"), std::string::npos) << demo.AccessLog();
  const fs::path windowShot = scratch / "demo-window.png";
  const fs::path clientOut = demo.Path() / "client-output.txt";
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    if (TestSupport::ReadFile(clientOut).find("command line") != std::string::npos) return true;
    Screenshot(window, windowShot);
    Click(window, kStartX, kStartY);
    return false;
  }, 120s)) << output();
  ASSERT_TRUE(run.Wait(300s)) << output();
  EXPECT_EQ(run.ExitCode(), 0) << output();
  // The second server's port, not the first one's from the service.
  EXPECT_NE(output().find("command line: -PF 1 -CH 1 -GSIP 127.0.0.1 -GSPORT 40001 "), std::string::npos) << output();
  EXPECT_NE(output().find("the installed client equals the published version 1"), std::string::npos) << output();

  const fs::path artefacts = fs::path(VANTOR_BIN_DIR).parent_path() / "test-artifacts" / "demo";
  fs::create_directories(artefacts);
  for (const fs::path& shot : {mainShot, pageShot, windowShot})
    fs::copy_file(shot, artefacts / shot.filename(), fs::copy_options::overwrite_existing);
}

}  // namespace
