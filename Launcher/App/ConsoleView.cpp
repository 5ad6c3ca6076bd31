/*
 * Turns the run's state into terminal output and an exit status. Change notifications and ticks
 * both go through DrawTransfer, which draws while bytes move; on a change, Draw takes over when it
 * has nothing to show. OnTick also drives the run: it handles the pause, then a stop, then the
 * server selection and the start once the run is ready. End keeps the first exit status it is
 * given, and ExitCode and Finish read the outcome after the run has closed.
 */
#include "Launcher/App/ConsoleView.h"

#include <cstdio>
#include <string_view>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/AssetArchive/ClientCheck.h"
#include "Launcher/App/NorvaneLauncherApp.h"
#include "Platform/System/Process.h"
#include "Platform/System/Text.h"

namespace {

constexpr int kBarWidth = 30;

// Text that cannot be converted becomes an empty string, so drawing goes on without it.
std::string Narrow(const std::wstring& text) { return Platform::WideToUtf8(text).value_or(std::string{}); }

// Callers test for None first, so a run without a stop is not taken for a success here. A value
// outside the listed ones counts as a failed start-up.
int ExitForStop(ELauncherStop stop) {
  switch (stop) {
    case ELauncherStop::None: return LAUNCHER_EXIT_OK;
    case ELauncherStop::StartupStopped: return LAUNCHER_EXIT_STARTUP;
    case ELauncherStop::UpdateFailed:
    case ELauncherStop::DownloaderFailed: return LAUNCHER_EXIT_UPDATE;
    case ELauncherStop::FolderInUse: return LAUNCHER_EXIT_RUNNING;
    case ELauncherStop::DxFailed: return LAUNCHER_EXIT_RUNTIME;
    case ELauncherStop::StartFailed: return LAUNCHER_EXIT_CLIENT;
  }
  return LAUNCHER_EXIT_STARTUP;
}

}  // namespace

// Members are initialised in the order of their declaration, so terminal_ has to stay declared
// above transferLine_, which is built from it. Stream 1 is standard output.
CConsoleView::CConsoleView(const SLauncherOptions& options)
    : options_(options), terminal_(Platform::IsTerminalStream(1)), transferLine_(terminal_) {
  if (!Platform::InstallToggleSignal()) std::fprintf(stderr, "SIGUSR1 cannot be caught; the pause is on the key only\n");
}

bool CConsoleView::DrawTransfer(const CLauncherRun& run) {
  const SProgressFigures figures = run.HasDownloader() ? run.DownloadFigures() : SProgressFigures{};
  // A downloader whose totals are still zero has nothing to measure against, so the ordinary
  // status line stays until one of them is known.
  const bool moving = run.HasDownloader() && !run.UpdateFinished() && !run.UpdateFailed() &&
                      (figures.TotalBytes > 0 || figures.TotalFiles > 0);
  if (!moving) {
    if (transferShown_) {
      // The pass may end between two looks: one that ended well moved all it
      // had to, whatever the last look saw.
      if (run.UpdateFinished() && !run.UpdateFailed()) {
        transferFigures_.DoneBytes = transferFigures_.TotalBytes;
        transferFigures_.DoneFiles = transferFigures_.TotalFiles;
      }
      std::fputs(transferLine_.Finish(transferPhase_, transferFigures_).c_str(), stdout);
      transferShown_ = false;
      // The new line holds nothing of an earlier bar, so Draw has no leftover text to blank out.
      lastWidth_ = 0;
      lastStatus_.clear();  // the status line is drawn afresh below the transfer
    }
    return false;
  }
  const char* phase = run.RepairMode() ? "repair" : "update";
  // The phases are compared as text, since comparing the pointers would only compare addresses.
  // Keeping the bare pointer in transferPhase_ works because both phases are string literals,
  // which last as long as the program.
  if (!transferShown_ || std::string_view(phase) != transferPhase_) transferLine_.Restart();
  transferPhase_ = phase;
  transferFigures_ = figures;
  transferShown_ = true;
  std::fputs(transferLine_.Update(phase, figures, Narrow(run.StatusText() + pauseNote_)).c_str(), stdout);
  std::fflush(stdout);
  return true;
}

// Errors go to stderr, so standard output carries only what the check itself writes.
int CConsoleView::RunCheck(const CPathMng& paths) {
  AssetArchive::CAssetArchiveManager manager(paths);
  manager.SetCallbacks(nullptr, nullptr, [](const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "VantorLauncher: error: %s\n", text.c_str());
  });
  switch (AssetArchive::RunClientCheck(manager, terminal_, "VantorLauncher", stdout)) {
    case AssetArchive::CLIENT_CHECK_WHOLE: return LAUNCHER_EXIT_OK;
    case AssetArchive::CLIENT_CHECK_FAULTS: return LAUNCHER_EXIT_NEEDS_REPAIR;
    case AssetArchive::CLIENT_CHECK_NO_LIST: return LAUNCHER_EXIT_UPDATE;
  }
  return LAUNCHER_EXIT_UPDATE;
}

void CConsoleView::Draw(const std::wstring& shownStatus, int percent) {
  const std::wstring status = shownStatus + pauseNote_;
  // The pause note is part of the compared text, so pausing redraws the line even when status and
  // percentage stand still.
  if (status == lastStatus_ && percent == lastPercent_) return;
  if (terminal_) {
    // Needs a percentage from 0 to 100, or one of the two string lengths goes negative. The
    // division rounds down: 50 gives 15 marks and 99 gives 29, so the bar is full only at 100.
    const int filled = percent * kBarWidth / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%% ", percent);
    line += number + Narrow(status);
    const size_t width = line.size();
    // The line is redrawn in place, so a shorter one is padded to cover its predecessor: 40 bytes
    // after 45 get 5 blanks. Widths are UTF-8 bytes, not screen columns, and the stored width
    // leaves the padding out.
    if (width < lastWidth_) line += std::string(lastWidth_ - width, ' ');
    lastWidth_ = width;
    std::fprintf(stdout, "\r%s", line.c_str());
  } else if (status != lastStatus_ || percent / 10 != lastPercent_ / 10 || percent == 100) {
    // A log, not a picture: a line when the status changes or the bar
    // crosses a tenth.
    std::fprintf(stdout, "%3d%% %s\n", percent, Narrow(status).c_str());
  }
  std::fflush(stdout);
  // Stored even when the log branch printed nothing, so a tenth is measured from the last value
  // seen: after 38, 39 stays quiet and 40 prints.
  lastStatus_ = status;
  lastPercent_ = percent;
}

void CConsoleView::OnDisplayChanged(CLauncherRun& run) {
  if (!DrawTransfer(run)) Draw(run.StatusText(), static_cast<int>(run.Progress()));
  // A start-up that stopped starts no timer: the stop is seen here.
  if (!ended_ && run.StopReason() != ELauncherStop::None) End(run, ExitForStop(run.StopReason()));
}

void CConsoleView::End(CLauncherRun& run, int exitCode) {
  if (ended_) return;
  // Set before EndRun, so that a change reported while the run is ending cannot end it again with
  // another status.
  ended_ = true;
  exitCode_ = exitCode;
  run.EndRun(exitCode == LAUNCHER_EXIT_OK);
}

void CConsoleView::TogglePause(CLauncherRun& run) {
  // Signals and key presses are added up and only an odd sum switches the state: one signal plus
  // one p cancel out. The keys are read until none is waiting, and presses made without a
  // downloader are dropped.
  uint32_t toggles = Platform::TakeToggleSignals();
  for (int key = keys_.Poll(); key >= 0; key = keys_.Poll()) {
    if (key == 'p' || key == 'P') ++toggles;
  }
  if (toggles % 2 == 0 || !run.HasDownloader()) return;
  const bool paused = !run.DownloadPaused();
  run.SetDownloadPaused(paused);
  pauseNote_ = !paused        ? L""
               : keys_.Active() ? L"  paused - press p to resume"
                                : L"  paused - SIGUSR1 resumes";
  if (!DrawTransfer(run)) Draw(run.StatusText(), static_cast<int>(run.Progress()));
}

void CConsoleView::OnTick(CLauncherRun& run) {
  if (ended_) return;
  TogglePause(run);
  DrawTransfer(run);  // the rate and the time left move between display changes
  const ELauncherStop stop = run.StopReason();
  // Tested before Ready, so a stopped run never gets as far as pressing start.
  if (stop != ELauncherStop::None) {
    End(run, ExitForStop(stop));
    return;
  }
  if (!run.Ready()) return;
  if (!options_.autoStart) {
    End(run, LAUNCHER_EXIT_OK);
    return;
  }
  // The selection is applied once, and before the ServerId test below, so a server given on the
  // command line can satisfy that test.
  if (!serverApplied_ && !options_.server.empty()) {
    run.OnServerSelected(options_.server);
    serverApplied_ = true;
  }
  if (startPressed_) return;
  // Set before the command is given, so later ticks do not press start again. ExitCode and Finish
  // also read it to tell a started client from one that is merely ready.
  startPressed_ = true;
  if (run.Server().ServerId == -1) {
    std::fprintf(stderr, "\nno game server: the server-information service named none; pick one with --server\n");
    End(run, LAUNCHER_EXIT_CLIENT);
    return;
  }
  run.OnStartCommand();
}

int CConsoleView::ExitCode(const CLauncherRun& run) const {
  // Still -1 when End was never called, which means the run closed by its own doing.
  if (exitCode_ >= 0) return exitCode_;
  // Ended by the run itself: a started client ends it; anything else (a
  // quit, the hall) is a stop.
  if (run.StopReason() != ELauncherStop::None) return ExitForStop(run.StopReason());
  return startPressed_ ? LAUNCHER_EXIT_OK : LAUNCHER_EXIT_STARTUP;
}

void CConsoleView::Finish(const CLauncherRun& run, int exitCode) {
  // A run that ends during a transfer shows where it stopped.
  if (transferShown_) std::fputs(transferLine_.Finish(transferPhase_, transferFigures_).c_str(), stdout);
  else if (terminal_ && lastWidth_ > 0) std::fputc('\n', stdout);
  const std::string status = Narrow(run.StatusText());
  if (exitCode == LAUNCHER_EXIT_OK)
    std::fprintf(stdout, "%s\n", startPressed_ ? "client started" : "client ready");
  else
    std::fprintf(stderr, "launcher stopped (exit %d)%s%s\n", exitCode, status.empty() ? "" : ": ", status.c_str());
  std::fflush(stdout);
}
