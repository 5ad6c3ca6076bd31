/*
 * Starts Xvfb, waits on a pipe for the display number it chose, then starts xcompmgr there. The
 * compositor and the environment handed to tools both depend on that number, so the order is
 * fixed. Teardown runs in reverse, clients' compositor before server.
 */
#include "tests/UI/XSession.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/Support/UniqueFd.h"
#include "tests/Support/Wait.h"

namespace UiTest {
namespace {

// Reads the display number Xvfb writes (a line) once it accepts clients.
std::string ReadDisplayNumber(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + TestSupport::kGenerousTimeout;
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in 200 ms slices so the deadline is checked again; a timeout or interrupted poll
    // simply retries.
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[32];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  size_t end = text.find('\n');
  // Digits without their newline may be cut short, so they are refused; "99\n" gives ":99".
  if (end == std::string::npos || end == 0) throw std::runtime_error("Xvfb did not report a display");
  return ":" + text.substr(0, end);
}

}  // namespace

XSession::XSession(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  TestSupport::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  server_ = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildOptions{
      .args = {"Xvfb", "-displayfd", std::to_string(writeEnd.Get()), "-nolisten", "tcp", "-noreset", "-screen",
               "0", std::to_string(width) + "x" + std::to_string(height) + "x24"},
      .inheritFds = {writeEnd.Get()},
  });
  // While the parent's copy of the write end stayed open, an Xvfb that died early would cause no
  // end of file, and the read would wait out the deadline.
  writeEnd.Reset();
  display_ = ReadDisplayNumber(readEnd.Get());
  compositor_ = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildOptions{
      .args = {"xcompmgr"},
      .env = {{"DISPLAY", display_}},
  });
}

XSession::~XSession() {
  compositor_.reset();
  if (server_) server_->Stop();
}

std::vector<std::pair<std::string, std::string>> XSession::Env() const {
  return {{"DISPLAY", display_}, {"GDK_BACKEND", "x11"}, {"GDK_GL", "disable"}, {"NO_AT_BRIDGE", "1"}};
}

TestSupport::RunResult XSession::Tool(std::vector<std::string> args) const {
  return TestSupport::RunChild({.args = std::move(args), .env = Env()}, TestSupport::kGenerousTimeout);
}

}  // namespace UiTest
