#pragma once
// A private X display for GUI tests: Xvfb on a free display number (it picks
// one itself and reports it through -displayfd, so parallel suites never
// collide), optionally with the xcompmgr compositing manager so that RGBA
// windows are really blended, and optionally with the openbox window manager
// for what only a window manager does (keep-above, iconify, activation). DISPLAY points at it for the object's lifetime
// (children started meanwhile inherit it). Owned by the test's thread; both
// processes are stopped on destruction.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

namespace TestSupport {

struct XvfbOptions {
  std::string screen = "1280x1024x24";
  bool compositor = false;  // start xcompmgr and wait until it manages the screen
  bool windowManager = false;  // start openbox and wait until it manages the screen
};

class XvfbSession {
 public:
  // Throws std::runtime_error when Xvfb, xcompmgr or openbox does not come up.
  explicit XvfbSession(XvfbOptions options = {});
  ~XvfbSession();
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

  const std::string& Display() const { return display_; }  // ":N"
  // DISPLAY as a NAME=VALUE pair, for a child given its own environment.
  std::vector<std::pair<std::string, std::string>> Variables() const { return {{"DISPLAY", display_}}; }

 private:
  TempDir logs_;
  std::string display_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> compositor_;
  std::unique_ptr<ChildProcess> windowManager_;
  ScopedEnv env_;
};

}  // namespace TestSupport
