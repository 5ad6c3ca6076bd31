#pragma once
// A private X display for GUI tests: Xvfb on a display number it picks itself
// (-displayfd) with the xcompmgr compositing manager running on it, so that
// windows with an alpha channel are composed over what lies beneath them.
// Both processes belong to the session and end with it. Test thread only.
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/Support/ChildProcess.h"

namespace UiTest {

class XSession {
 public:
  // Starts the display (throws std::runtime_error when Xvfb does not come up).
  XSession(int width, int height);
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  const std::string& Display() const { return display_; }
  // The environment of a GUI program on this display.
  std::vector<std::pair<std::string, std::string>> Env() const;
  // Runs an X tool (xdotool, import, ...) on this display to its end.
  TestSupport::RunResult Tool(std::vector<std::string> args) const;

 private:
  std::string display_;
  std::unique_ptr<TestSupport::ChildProcess> server_;
  std::unique_ptr<TestSupport::ChildProcess> compositor_;
};

}  // namespace UiTest
