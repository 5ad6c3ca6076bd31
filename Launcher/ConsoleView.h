#pragma once
// Console mode: the launcher's run without a window. It draws the status
// line, the percentage and a progress bar on the terminal (plain lines when
// standard output is not a terminal), presses start by itself when asked to,
// and ends the run with an exit status that says why it ended. SIGUSR1 and,
// on a terminal, the key p pause the download and resume it.
//
// GUI thread only: it is called by the dialog's timers and display changes.
#include <string>

#include "Launcher/LauncherOptions.h"
#include "Launcher/NorvaneLauncherDlg.h"
#include "Platform/System/Interactive.h"

class CConsoleView : public ILauncherObserver {
 public:
  explicit CConsoleView(const SLauncherOptions& options);

  void OnDisplayChanged(CNorvaneLauncherDlg& dialog) override;
  void OnTick(CNorvaneLauncherDlg& dialog) override;

  // The exit status of the run that just ended.
  int ExitCode(const CNorvaneLauncherDlg& dialog) const;
  // Prints the closing line.
  void Finish(CNorvaneLauncherDlg& dialog, int exitCode);

 private:
  void Draw(const std::wstring& status, int percent);
  void End(CNorvaneLauncherDlg& dialog, int exitCode);
  // Toggles the download's pause on SIGUSR1 and the key p.
  void TogglePause(CNorvaneLauncherDlg& dialog);

  const SLauncherOptions options_;
  const bool terminal_;
  bool serverApplied_ = false;
  bool startPressed_ = false;
  bool ended_ = false;
  int exitCode_ = -1;
  std::wstring lastStatus_;
  int lastPercent_ = -1;
  size_t lastWidth_ = 0;
  Platform::CTerminalKeys keys_;
  // Drawn after the status while the download is paused.
  std::wstring pauseNote_;
};
