#pragma once
// Console mode: the launcher's run without a window. It draws the status
// line, the percentage and a progress bar on the terminal (plain lines when
// standard output is not a terminal), presses start by itself when asked to,
// and ends the run with an exit status that says why it ended. It sees the
// run only: its phase, stop reason, status and progress, and the commands.
// SIGUSR1 and, on a terminal, the key p pause the download and resume it.
//
// The run's host thread only: it is called by the run's ticks and changes.
#include <string>

#include "CoreBase/Foundation/ProgressLine.h"
#include "Launcher/App/LauncherOptions.h"
#include "Launcher/Core/LauncherRun.h"
#include "Platform/System/Interactive.h"

class CConsoleView : public ILauncherRunObserver {
 public:
  explicit CConsoleView(const SLauncherOptions& options);

  void OnStatusChanged(CLauncherRun& run) override { OnDisplayChanged(run); }
  void OnProgressChanged(CLauncherRun& run) override { OnDisplayChanged(run); }
  void OnPhaseChanged(CLauncherRun& run) override { OnDisplayChanged(run); }
  void OnTick(CLauncherRun& run) override;

  // The exit status of the run that just ended.
  int ExitCode(const CLauncherRun& run) const;
  // Prints the closing line.
  void Finish(const CLauncherRun& run, int exitCode);
  // --check: lists what a repair of the client under `paths` would fetch,
  // before the run starts; returns the exit status.
  int RunCheck(const CPathMng& paths);

 private:
  void OnDisplayChanged(CLauncherRun& run);
  void Draw(const std::wstring& status, int percent);
  // While the update (or a repair) moves bytes, the progress line with its
  // rate and time left stands in for the bar; false when none runs.
  bool DrawTransfer(const CLauncherRun& run);
  // Toggles the download's pause on SIGUSR1 and the key p.
  void TogglePause(CLauncherRun& run);
  void End(CLauncherRun& run, int exitCode);

  const SLauncherOptions options_;
  const bool terminal_;
  bool serverApplied_ = false;
  bool startPressed_ = false;
  bool ended_ = false;
  int exitCode_ = -1;
  std::wstring lastStatus_;
  int lastPercent_ = -1;
  size_t lastWidth_ = 0;
  CProgressLine transferLine_;
  bool transferShown_ = false;    // the transfer line is on the screen
  const char* transferPhase_ = "update";
  SProgressFigures transferFigures_;  // what it last showed
  Platform::CTerminalKeys keys_;
  // Drawn after the status while the download is paused.
  std::wstring pauseNote_;
};
