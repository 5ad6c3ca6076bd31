#include "Platform/System/Interactive.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace Platform {

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<uint32_t> g_toggles{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);
std::atomic<bool> g_installed{false};

void OnToggleSignal(int) { g_toggles.fetch_add(1, std::memory_order_relaxed); }

bool InForeground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

}  // namespace

bool InstallToggleSignal() {
  if (g_installed.exchange(true)) return true;
  struct sigaction action {};
  action.sa_handler = &OnToggleSignal;
  sigemptyset(&action.sa_mask);
  // Blocking calls of other threads are restarted, not failed with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGUSR1, &action, nullptr) == 0) return true;
  g_installed = false;
  return false;
}

uint32_t TakeToggleSignals() { return g_toggles.exchange(0); }

struct CTerminalKeys::SSaved {
  termios settings;
};

CTerminalKeys::CTerminalKeys() {
  if (::isatty(STDIN_FILENO) != 1 || !InForeground()) return;
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_ = std::make_unique<SSaved>(SSaved{settings});
  // One key at a time, unechoed, and a read that returns at once; the
  // interrupt keys keep working.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
}

CTerminalKeys::~CTerminalKeys() {
  if (active_ && InForeground()) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
}

int CTerminalKeys::Poll() {
  if (!active_ || !InForeground()) return -1;
  unsigned char key = 0;
  return ::read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

}  // namespace Platform
