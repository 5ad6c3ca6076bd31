// startup_watch: times a program's start from outside, for bench/startup/run.sh.
//
//   startup_watch now
//       prints the monotonic clock (CLOCK_MONOTONIC, seconds): the clock the
//       launcher's log lines give their moments in
//   startup_watch window [--min-size N] -- PROGRAM ARGS...
//       starts PROGRAM on $DISPLAY and waits for its first top-level window
//       of at least N x N pixels (default 200) to be mapped and to show
//       anything (its first drawing, seen through the DAMAGE extension or
//       as a pixel that is not black); prints
//         pid P / start S (monotonic) / mapped T / visible T / window ID X Y W H
//       (T in seconds after the start) and leaves PROGRAM running
//   startup_watch line -- PROGRAM ARGS...
//       starts PROGRAM with its output on a pipe, prints
//         first-line T / webkit-loaded 0|1 / gtk-loaded 0|1 / exit STATUS
//       where T is the time to its first complete output line, and the two
//       flags say whether the web engine or the GTK toolkit was mapped into
//       the process at that moment (its /proc/P/maps); the output itself is
//       drained and dropped
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "startup_watch: %s\n", what);
  std::exit(2);
}

pid_t Spawn(char** argv, int stdoutFd) {
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    if (stdoutFd >= 0) dup2(stdoutFd, STDOUT_FILENO);
    execvp(argv[0], argv);
    std::perror("startup_watch: exec");
    _exit(127);
  }
  return pid;
}

// Whether the middle row of the window holds a pixel that is not black
// (nothing drawn yet reads as zeros on a display without a compositor).
bool ShowsAnything(Display* display, Window window, int width, int height) {
  XImage* image = XGetImage(display, window, 0, height / 2, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
  if (!image) return false;
  bool any = false;
  for (int x = 0; x < width && !any; ++x) any = (XGetPixel(image, x, 0) & 0xFFFFFF) != 0;
  XDestroyImage(image);
  return any;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

int WatchWindow(int minSize, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) Fail("cannot open the display");
  XSetErrorHandler(IgnoreErrors);  // windows come and go under us
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(display, &damageEvent, &damageError)) Fail("the display has no DAMAGE extension");
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const double start = Now();
  // Its output goes to our standard error: a caller that reads ours to its
  // end must not wait for the program, which runs on.
  const pid_t pid = Spawn(argv, STDERR_FILENO);
  double mapped = -1, visible = -1;
  Window target = 0;
  int x = 0, y = 0, width = 0, height = 0;
  const int fd = ConnectionNumber(display);
  while (visible < 0) {
    if (Now() - start > 120) Fail("no window within 120 s");
    if (!XPending(display)) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 2);
      // A drawing that came before the damage was watched: look at it.
      if (target && ShowsAnything(display, target, width, height)) visible = Now() - start;
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
    } else if (event.type == MapNotify && !target && event.xmap.event == root) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(display, event.xmap.window, &a) || a.width < minSize || a.height < minSize) continue;
      target = event.xmap.window;
      x = a.x, y = a.y, width = a.width, height = a.height;
      mapped = Now() - start;
      if (ShowsAnything(display, target, width, height)) visible = Now() - start;
    } else if (event.type == damageEvent + XDamageNotify) {
      auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
      if (target && damage->drawable == target) visible = Now() - start;
      XDamageSubtract(display, damage->damage, None, None);
    }
  }
  std::printf("pid %d\nstart %.6f\nmapped %.6f\nvisible %.6f\nwindow %lu %d %d %d %d\n", static_cast<int>(pid), start,
              mapped, visible, static_cast<unsigned long>(target), x, y, width, height);
  XCloseDisplay(display);
  return 0;
}

// Whether a library whose file name holds `name` is mapped into `pid`.
bool Maps(pid_t pid, const char* name) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find(name) != std::string::npos) return true;
  return false;
}

int WatchLine(char** argv) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) Fail("pipe failed");
  const double start = Now();
  const pid_t pid = Spawn(argv, pipeFds[1]);
  close(pipeFds[1]);
  double firstLine = -1;
  bool webkit = false, gtk = false;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) break;
    if (firstLine < 0 && std::memchr(buffer, '\n', static_cast<size_t>(n))) {
      firstLine = Now() - start;
      webkit = Maps(pid, "libwebkit2gtk");
      gtk = Maps(pid, "libgtk-3");
    }
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("first-line %.6f\nwebkit-loaded %d\ngtk-loaded %d\nexit %d\n", firstLine, webkit ? 1 : 0, gtk ? 1 : 0,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "now") {
    std::printf("%.6f\n", Now());
    return 0;
  }
  int minSize = 200;
  int at = 2;
  if (at + 1 < argc && std::string(argv[at]) == "--min-size") minSize = std::atoi(argv[at + 1]), at += 2;
  if (at < argc && std::string(argv[at]) == "--") ++at;
  if (at >= argc) Fail("usage: startup_watch now | window [--min-size N] -- PROGRAM... | line -- PROGRAM...");
  if (mode == "window") return WatchWindow(minSize, argv + at);
  if (mode == "line") return WatchLine(argv + at);
  Fail("the mode is now, window or line");
}
