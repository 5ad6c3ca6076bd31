/*
 * Runs the launcher on a terminal or in a log by reacting to the dialog's callbacks.
 * OnDisplayChanged redraws, while OnTick handles the pause, looks for a reason to stop and finally
 * presses start. Both end the run through End, which keeps the first exit code and closes the
 * dialog. ExitCode then works out the status from what End kept or from the dialog's own stop
 * reason, and Finish prints it.
 */
#include "Launcher/ConsoleView.h"

#include <cstdio>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "Launcher/NorvaneLauncherApp.h"
#include "Platform/System/Process.h"
#include "Platform/System/Text.h"

namespace {

constexpr int kBarWidth = 30;

// Text that cannot be converted is shown as empty.
std::string Narrow(const std::wstring& text) { return Platform::WideToUtf8(text).value_or(std::string{}); }

// The callers here rule out None first, so a stop does not come back as success. The return after
// the switch covers a value outside the enumeration.
int ExitForStop(ELauncherStop stop) {
  switch (stop) {
    case ELauncherStop::None: return LAUNCHER_EXIT_OK;
    case ELauncherStop::StartupStopped: return LAUNCHER_EXIT_STARTUP;
    case ELauncherStop::UpdateFailed:
    case ELauncherStop::DownloaderFailed: return LAUNCHER_EXIT_UPDATE;
    case ELauncherStop::DxFailed: return LAUNCHER_EXIT_RUNTIME;
    case ELauncherStop::StartFailed: return LAUNCHER_EXIT_CLIENT;
  }
  return LAUNCHER_EXIT_STARTUP;
}

}  // namespace

CConsoleView::CConsoleView(const SLauncherOptions& options)
    : options_(options), terminal_(Platform::IsTerminalStream(1)) {
  if (!Platform::InstallToggleSignal()) std::fprintf(stderr, "SIGUSR1 cannot be caught; the pause is on the key only\n");
}

void CConsoleView::Draw(const std::wstring& shownStatus, int percent) {
  const std::wstring status = shownStatus + pauseNote_;
  // An unchanged picture is not drawn again, which also keeps a log from repeating its 100% line
  // at each call.
  if (status == lastStatus_ && percent == lastPercent_) return;
  if (terminal_) {
    // At 47 percent this gives 47 * 30 / 100 = 14 marks and 16 dots. The percentage must stay
    // within 0 to 100, as a negative count would become a huge string length.
    const int filled = percent * kBarWidth / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%% ", percent);
    line += number + Narrow(status);
    const size_t width = line.size();
    // The carriage return moves the cursor back but erases nothing, so blanks cover the tail of a
    // longer previous line. The width kept is the one before padding.
    if (width < lastWidth_) line += std::string(lastWidth_ - width, ' ');
    lastWidth_ = width;
    std::fprintf(stdout, "\r%s", line.c_str());
  } else if (status != lastStatus_ || percent / 10 != lastPercent_ / 10 || percent == 100) {
    // A log, not a picture: a line when the status changes or the bar
    // crosses a tenth.
    std::fprintf(stdout, "%3d%% %s\n", percent, Narrow(status).c_str());
  }
  std::fflush(stdout);
  lastStatus_ = status;
  lastPercent_ = percent;
}

void CConsoleView::OnDisplayChanged(CNorvaneLauncherDlg& dialog) {
  Draw(dialog.StatusText(), dialog.ProgressPosition());
  // A start-up that stopped starts no timer: the stop is seen here.
  if (!ended_ && dialog.StopReason() != ELauncherStop::None) End(dialog, ExitForStop(dialog.StopReason()));
}

// The flag and the code are set before the dialog is told to close, so a callback arriving during
// the close cannot end the run twice or replace the first reason.
void CConsoleView::End(CNorvaneLauncherDlg& dialog, int exitCode) {
  if (ended_) return;
  ended_ = true;
  exitCode_ = exitCode;
  dialog.EndConsoleRun(exitCode == LAUNCHER_EXIT_OK ? Platform::IDOK : Platform::IDCANCEL);
}

// Signals and key presses are added up and only an odd total counts: one signal and two presses
// make 3, so the pause flips once. The keys are read before the downloader is checked, so presses
// made without one are dropped rather than saved up.
void CConsoleView::TogglePause(CNorvaneLauncherDlg& dialog) {
  uint32_t toggles = Platform::TakeToggleSignals();
  for (int key = keys_.Poll(); key >= 0; key = keys_.Poll()) {
    if (key == 'p' || key == 'P') ++toggles;
  }
  auto* downloader = AssetArchive::CAssetArchiveManager::Instance();
  if (toggles % 2 == 0 || downloader == nullptr) return;
  if (downloader->IsPaused()) {
    downloader->Resume();
    pauseNote_.clear();
  } else {
    downloader->Pause();
    pauseNote_ = keys_.Active() ? L"  paused - press p to resume" : L"  paused - SIGUSR1 resumes";
  }
  Draw(dialog.StatusText(), dialog.ProgressPosition());
}

void CConsoleView::OnTick(CNorvaneLauncherDlg& dialog) {
  if (ended_) return;
  TogglePause(dialog);
  const ELauncherStop stop = dialog.StopReason();
  if (stop != ELauncherStop::None) {
    End(dialog, ExitForStop(stop));
    return;
  }
  if (dialog.UpdateFailed()) {
    End(dialog, LAUNCHER_EXIT_UPDATE);
    return;
  }
  // Start waits until the DX phase is done and the button is enabled; until then each tick comes
  // back here.
  if (dialog.DxPhase() != DX_PHASE_DONE || !dialog.IsControlEnabled(IDC_START)) return;
  if (!options_.autoStart) {
    End(dialog, LAUNCHER_EXIT_OK);
    return;
  }
  // The chosen server is applied once, and before the check of ServerId below, which must see the
  // selection.
  if (!serverApplied_ && !options_.server.empty()) {
    dialog.OnServerSelected(options_.server);
    serverApplied_ = true;
  }
  // Later ticks stop here, so the start command is given only once.
  if (startPressed_) return;
  startPressed_ = true;
  if (dialog.Server().ServerId == -1) {
    std::fprintf(stderr, "\nno game server: the server-information service named none; pick one with --server\n");
    End(dialog, LAUNCHER_EXIT_CLIENT);
    return;
  }
  dialog.OnStartCommand();
}

// The code is -1 until End has run, so a value End kept comes before anything the dialog reports.
int CConsoleView::ExitCode(const CNorvaneLauncherDlg& dialog) const {
  if (exitCode_ >= 0) return exitCode_;
  // Ended by the dialog itself: a started client closes it with OK; anything
  // else (a quit, the hall) is a stop.
  if (dialog.StopReason() != ELauncherStop::None) return ExitForStop(dialog.StopReason());
  return startPressed_ ? LAUNCHER_EXIT_OK : LAUNCHER_EXIT_STARTUP;
}

void CConsoleView::Finish(CNorvaneLauncherDlg& dialog, int exitCode) {
  // The progress line has no line end of its own; without this the closing text would be written
  // onto it.
  if (terminal_ && lastWidth_ > 0) std::fputc('\n', stdout);
  const std::string status = Narrow(dialog.StatusText());
  if (exitCode == LAUNCHER_EXIT_OK)
    std::fprintf(stdout, "%s\n", startPressed_ ? "client started" : "client ready");
  else
    std::fprintf(stderr, "launcher stopped (exit %d)%s%s\n", exitCode, status.empty() ? "" : ": ", status.c_str());
  std::fflush(stdout);
}
