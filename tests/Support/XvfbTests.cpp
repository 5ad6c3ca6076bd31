// The private X display: reachable through DISPLAY while the session lives,
// composited when asked (the constructor waits until xcompmgr owns the
// compositing selection and throws otherwise), and gone afterwards.
#include <gtest/gtest.h>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/Xvfb.h"

namespace TestSupport {
namespace {

TEST(XvfbSessionTest, DisplayLivesWithTheSessionAndIsComposited) {
  const auto before = GetEnv("DISPLAY");
  std::string display;
  {
    XvfbSession session({.compositor = true});
    display = session.Display();
    EXPECT_EQ(GetEnv("DISPLAY"), display);
    const RunResult info = RunChild({.args = {"xdpyinfo"}});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("dimensions:    1280x1024 pixels"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Composite"), std::string::npos);
  }
  EXPECT_EQ(GetEnv("DISPLAY"), before);
  EXPECT_NE(RunChild({.args = {"xdpyinfo", "-display", display}}).exitCode, 0);
}

TEST(XvfbSessionTest, WindowManagerAnnouncesItself) {
  XvfbSession session({.windowManager = true});
  const RunResult check = RunChild({.args = {"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}});
  ASSERT_EQ(check.exitCode, 0) << check.err;
  EXPECT_NE(check.out.find("window id #"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace TestSupport
