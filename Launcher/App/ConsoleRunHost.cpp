#include "Launcher/App/ConsoleRunHost.h"

#include <cstdio>

#include "CoreBase/Foundation/LogSystem.h"
#include "Platform/System/Text.h"

void PrintMessageBox(const std::wstring& text) {
  const std::string utf8 = Platform::WideToUtf8(text).value_or(std::string{});
  LOG_INFO("message box: %s", Platform::WideToAnsiOrEmpty(text).c_str());
  std::fprintf(stderr, "[message box] VantorLauncher: %s\n", utf8.c_str());
}

void CConsoleRunHost::Run(CLauncherRun& run) {
  closed_ = false;
  // As a window's run starts once it is on screen: here at once. A start-up
  // that stopped is seen by the view, which ends the run; one nobody ended
  // is ended here.
  if (!run.Start() && !closed_) run.EndRun(false);
  while (!closed_) {
    if (RunPosted(run) || closed_) continue;
    if (RunDueTimers(run)) continue;
    Wait();
  }
}

void CConsoleRunHost::SetRunTimer(uint32_t id, uint32_t periodMs) {
  const Clock::duration period = std::chrono::milliseconds(periodMs);
  timers_[id] = {period, Clock::now() + period};
}

void CConsoleRunHost::PostToRun(ERunPost what) {
  {
    std::lock_guard lock(mutex_);
    posts_.push_back(what);
  }
  posted_.notify_one();
}

int CConsoleRunHost::ShowRunMessageBox(const std::wstring& text) {
  PrintMessageBox(text);
  return 1;  // OK, the box's only button
}

bool CConsoleRunHost::RunPosted(CLauncherRun& run) {
  std::vector<ERunPost> posts;
  {
    std::lock_guard lock(mutex_);
    posts.swap(posts_);
  }
  for (ERunPost what : posts) {
    if (closed_) break;
    run.OnPosted(what);
  }
  return !posts.empty();
}

bool CConsoleRunHost::RunDueTimers(CLauncherRun& run) {
  const Clock::time_point now = Clock::now();
  std::vector<uint32_t> due;
  for (const auto& [id, timer] : timers_)
    if (timer.due <= now) due.push_back(id);
  for (uint32_t id : due) {
    auto timer = timers_.find(id);
    if (closed_ || timer == timers_.end()) continue;  // closed, or killed by an earlier one
    // A tick that came late is not made up: the next is a period from now.
    timer->second.due = now + timer->second.period;
    run.OnTimer(id);
  }
  return !due.empty();
}

void CConsoleRunHost::Wait() {
  std::unique_lock lock(mutex_);
  if (!posts_.empty()) return;
  if (timers_.empty()) {
    posted_.wait(lock, [this] { return !posts_.empty(); });
    return;
  }
  Clock::time_point next = Clock::time_point::max();
  for (const auto& [id, timer] : timers_) next = std::min(next, timer.due);
  posted_.wait_until(lock, next, [this] { return !posts_.empty(); });
}
