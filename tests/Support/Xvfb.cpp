#include "tests/Support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/Support/UniqueFd.h"
#include "tests/Support/Wait.h"

namespace TestSupport {

namespace {

// Reads what Xvfb writes to -displayfd once it accepts connections: the
// display number and a line feed. Empty when it ended or did not answer in time.
std::string ReadDisplayNumber(int fd) {
  std::string text;
  WaitUntil([&] {
    pollfd watch{fd, POLLIN, 0};
    char buffer[32];
    while (poll(&watch, 1, 0) > 0) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got <= 0) return true;  // Xvfb ended or closed it
      text.append(buffer, static_cast<size_t>(got));
    }
    return text.find('\n') != std::string::npos;
  });
  const auto end = text.find('\n');
  return end == std::string::npos ? std::string() : text.substr(0, end);
}

// xcompmgr announces itself by owning the compositing-manager selection of
// screen 0; until then GTK would treat the screen as not composited.
bool CompositorRunning(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const Atom selection = XInternAtom(connection, "_NET_WM_CM_S0", False);
  const bool owned = XGetSelectionOwner(connection, selection) != None;
  XCloseDisplay(connection);
  return owned;
}

// A window manager that follows the desktop conventions announces itself
// with a check window on the root window; from then on it manages new windows.
bool WindowManagerRunning(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  XCloseDisplay(connection);
  return found;
}

}  // namespace

XvfbSession::XvfbSession(XvfbOptions options) : logs_("vantor-xvfb") {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  server_ = std::make_unique<ChildProcess>(ChildOptions{
      .args = {"Xvfb", "-displayfd", std::to_string(writeEnd.Get()), "-screen", "0", options.screen, "-nolisten",
               "tcp", "-noreset", "+extension", "COMPOSITE"},
      .stdoutFile = logs_ / "xvfb.log",
      .stderrFile = logs_ / "xvfb.err",
      .inheritFds = {writeEnd.Get()},
  });
  writeEnd.Reset();  // only Xvfb holds it now: its end reads as end of file
  const std::string number = ReadDisplayNumber(readEnd.Get());
  if (number.empty()) throw std::runtime_error("Xvfb did not start:\n" + logs_.Read("xvfb.err"));
  display_ = ":" + number;
  env_.Set("DISPLAY", display_);

  if (options.compositor) {
    compositor_ = std::make_unique<ChildProcess>(ChildOptions{
        .args = {"xcompmgr"},
        .env = Variables(),
        .stdoutFile = logs_ / "xcompmgr.log",
        .stderrFile = logs_ / "xcompmgr.err",
    });
    if (!WaitUntil([&] { return !compositor_->Running() || CompositorRunning(display_); }) ||
        !compositor_->Running())
      throw std::runtime_error("xcompmgr did not start:\n" + logs_.Read("xcompmgr.err"));
  }

  if (options.windowManager) {
    // Its configuration, cache and session files stay in the session's folder.
    std::vector<std::pair<std::string, std::string>> env = Variables();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
      env.emplace_back(name, logs_.Path().string());
    windowManager_ = std::make_unique<ChildProcess>(ChildOptions{
        .args = {"openbox", "--sm-disable"},
        .env = env,
        .stdoutFile = logs_ / "openbox.log",
        .stderrFile = logs_ / "openbox.err",
    });
    if (!WaitUntil([&] { return !windowManager_->Running() || WindowManagerRunning(display_); }) ||
        !windowManager_->Running())
      throw std::runtime_error("openbox did not start:\n" + logs_.Read("openbox.err"));
  }
}

XvfbSession::~XvfbSession() {
  if (windowManager_) windowManager_->Stop();
  if (compositor_) compositor_->Stop();
  if (server_) server_->Stop();
}

}  // namespace TestSupport
