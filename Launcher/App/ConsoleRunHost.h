#pragma once
// Console mode's host of the run: the run's timers, its posted work and its
// message boxes on the thread that calls Run, with no window system at all.
// Console mode shows no window, so it reads no skin: the background the
// configuration names is not opened, and a launcher folder without
// OperatorTex runs.
//
// Threads: Run, the timers and every call into the run are on the thread
// that called Run (the run's host's thread). PostToRun and ShowRunMessageBox
// may come from any thread: the posts wait in posts_ under mutex_ until the
// loop turns; a message box is printed where it is asked and answered OK.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/Core/LauncherRun.h"

// Prints a message box's text to stderr as console mode shows every box
// (and logs it); any thread.
void PrintMessageBox(const std::wstring& text);

class CConsoleRunHost : public ILauncherRunHost {
 public:
  // Starts `run` and turns its timers and posted work until it closes.
  void Run(CLauncherRun& run);

  void SetRunTimer(uint32_t id, uint32_t periodMs) override;
  void KillRunTimer(uint32_t id) override { timers_.erase(id); }
  void PostToRun(ERunPost what) override;
  void RequestRedraw() override {}
  int ShowRunMessageBox(const std::wstring& text) override;
  bool SetBackground(const std::wstring&) override { return true; }
  void* OwnerWindow() const override { return nullptr; }
  void OnRunEnding() override {}
  void CloseRun(bool) override { closed_ = true; }

 private:
  using Clock = std::chrono::steady_clock;
  struct STimer {
    Clock::duration period;
    Clock::time_point due;
  };
  // The posted work, in order; true when there was any.
  bool RunPosted(CLauncherRun& run);
  // Every timer that is due fires once; true when one did.
  bool RunDueTimers(CLauncherRun& run);
  // Until the next timer is due or work is posted.
  void Wait();

  std::map<uint32_t, STimer> timers_;  // host's thread
  bool closed_ = false;                // host's thread
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<ERunPost> posts_;  // under mutex_
};
