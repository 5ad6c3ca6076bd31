#pragma once
// What a person at the machine can do to a running program besides its
// command line: send it the toggle signal (SIGUSR1 on POSIX) and type keys
// on its terminal. The downloader's hosts use both to pause and resume.
#include <cstdint>
#include <memory>

namespace Platform {

// Counts the toggle signal from now on; false when it cannot be caught.
// Once installed it stays for the process's life (a second call is a no-op).
bool InstallToggleSignal();
// Toggle signals that came since the last call (one consumer: the host's
// thread). Safe however many arrive meanwhile.
uint32_t TakeToggleSignals();

// The keys typed on the controlling terminal, one at a time, without
// waiting for a line and without echo. Only while standard input is a
// terminal and the process runs in its foreground: otherwise, or in the
// background (a read there would stop the process), Poll sees no key. The
// terminal's settings are restored by the destructor. Host's thread only.
class CTerminalKeys {
 public:
  CTerminalKeys();
  ~CTerminalKeys();
  CTerminalKeys(const CTerminalKeys&) = delete;
  CTerminalKeys& operator=(const CTerminalKeys&) = delete;

  // Keys can be read: standard input is a terminal of ours.
  bool Active() const { return active_; }
  // The next key typed, or -1 when none is waiting; never blocks.
  int Poll();

 private:
  bool active_ = false;
  // The terminal's settings before ours, as the platform keeps them.
  struct SSaved;
  std::unique_ptr<SSaved> saved_;
};

}  // namespace Platform
