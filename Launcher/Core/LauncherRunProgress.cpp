// The run's timers: the update display, the runtime-components phase
// machine, the server query and the user-information request, and the
// downloader's callbacks.
#include <cstdio>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/SystemInfo.h"
#include "Launcher/Runtime/DxComponentsInstallHelper.h"
#include "Launcher/Core/LauncherRun.h"
#include "Platform/System/OutsideText.h"
#include "Platform/System/Text.h"

using namespace Platform;

namespace {

// Drives the run from its start-up to an enabled start command by polling on timers. The
// user-information and server-query timers collect background results, and the update timer holds
// back until both are settled. The update timer then runs the downloader and shows the figures
// that its callbacks leave in atomics. The components' timer waits for updateFinished_ and moves
// dxPhase_ on tick by tick until OnDxReady offers the start. A repair goes through the update part
// again, with start disabled meanwhile.
std::wstring Wide(const std::string& text) { return AnsiToWideOrEmpty(text); }

}  // namespace

void CLauncherRun::ShowProgress(uint32_t percent) {
  progress_ = percent;
  Notify([&](ILauncherRunObserver& o) { o.OnProgressChanged(*this); });
}

// ---- the resource update ----

void CLauncherRun::OnUpdateTimer() {
  // userInfoReady_ is 1 until OnUserInfoTimer collects a failure as 0, which holds the update back
  // on every later tick. A missing downloader ends the tick here too.
  if (userInfo_.IsRunning() || userInfoReady_ == 0 || serverQuery_.IsRunning() || !downloader_) return;
  if (!downloader_->IsInitialized()) {
    if (!downloader_->Init(WideToAnsiOrEmpty(cfg_.DownloadURL), true)) {
      // The downloader is asked for the reason before it is destroyed. After the reset, later
      // ticks return at the first test, so Init is not tried again.
      stop_ = downloader_->FolderHeldElsewhere() ? ELauncherStop::FolderInUse : ELauncherStop::DownloaderFailed;
      downloader_->Shutdown();
      downloader_.reset();
      return;
    }
    reports_.ProcessReport(200);
    reports_.ProcessReport_360("game_download_start", login_.UserName);
  }
  // Runs before the flags are tested, so the downloader gets its turn even on ticks that show
  // nothing.
  downloader_->Update(1.0f);
  if (updateFailed_) return;
  if (!updateFinished_) {
    ShowUpdateProgress();
  } else if (!finishShown_) {
    ShowUpdateFinished();
  }
}

void CLauncherRun::ShowUpdateProgress() {
  if (!versionShown_) {
    // A version of 0.0 counts as not known yet, and the next tick asks again. Once shown, the
    // label stays for the run.
    const auto [high, low] = downloader_->GetArchiveVersion();
    if (high != 0 || low != 0) {
      char version[32];
      FormatVersion(SVersionNumber{high, low}, version, sizeof version);
      char label[64];
      std::snprintf(label, sizeof label, "当前版本:%s.", version);
      versionLabel_ = Wide(label);
      versionShown_ = true;
      Notify([&](ILauncherRunObserver& o) { o.OnVersionChanged(*this); });
    }
  }
  // Lets ShowUpdateFinished run again at the end of a repair.
  finishShown_ = false;
  const int32_t file = progressFile_;
  const uint32_t raw = RawUpdatePercent(progressDone_, progressFileBytes_, progressTotal_, repairMode_);
  // The bar runs ahead of the true share: a raw 50 shows as trunc(sqrt(50 * 150)) = 86, while 0
  // and 100 stay as they are.
  const uint32_t eased = EasedPercent(raw);
  // Views and the status line are left alone until the shown percentage or the file changes.
  if (eased == lastShownPercent_ && file == lastShownFile_) return;
  lastShownPercent_ = eased;
  lastShownFile_ = file;
  ShowProgress(eased);
  std::string status;
  if (pauseShown_ && DownloadPaused()) {
    status = kPausedStatusText;
  } else if (file != -1) {
    if (const AssetArchive::SAssetFileInfo* info = downloader_->GetFileInfo(file))
      status = "下载文件 " + ShortenText(info->Name);
  }
  SetStatusText(Wide(status));
  host_.RequestRedraw();
}

void CLauncherRun::ShowUpdateFinished() {
  ShowProgress(100);
  SetStatusText(L"文件更新完毕");
  finishShown_ = true;
  // Nothing is left to poll; StartRepair sets this timer again.
  host_.KillRunTimer(TIMER_UPDATE);
  reports_.ProcessReport(299);
  reports_.ProcessReport_360("game_download_success", login_.UserName);
}

void CLauncherRun::OnDownloadProgress(uint64_t done, uint64_t total, int32_t file, uint64_t fileBytes) {
  progressDone_ = done;
  progressTotal_ = total;
  progressFile_ = file;
  progressFileBytes_ = fileBytes;
}

// Called on a downloader thread, so it sets atomics and posts, and leaves the start command to the
// host's thread.
void CLauncherRun::OnDownloadFinished(bool) {
  if (repairMode_) {
    // Start is offered again on the host's thread (OnRepairFinished).
    repairMode_ = false;
    host_.PostToRun(ERunPost::RepairFinished);
    SetStatusText(L"客户端修复完成");
    LOG_INFO("-----修复成功，本次修复文件个数(Count = %d个)!-----", static_cast<int>(progressTotal_.load()));
  } else {
    // Here the total is in bytes, so 1572864 is logged as 1.5 M; the repair branch logs the same
    // field as a number of files.
    LOG_INFO("-----下载完成，本次下载文件总计(Length = %fM)!-----",
             static_cast<double>(progressTotal_.load()) / 1024.0 / 1024.0);
  }
  updateFinished_ = true;
}

void CLauncherRun::OnRepairFinished() { SetStartEnabled(true); }

void CLauncherRun::OnError(const std::string& text) {
  if (!text.empty()) {
    // The reason itself, whole, in the box and on the status line: a refused
    // signature, a folder that cannot be written or a full disk is no network
    // trouble, and a reason cut after 37 characters tells the player nothing
    // (the downloader's texts say so themselves when the network failed). It
    // quotes names and answers of the server: escaped for the screen (the log
    // escapes its arguments itself).
    const std::wstring shown = Wide(Platform::EscapeOutsideText(text));
    MessageBoxOnAnyThread(shown);
    SetStatusText(shown);
    LOG_ERROR("%s", text.c_str());
    // From here on OnUpdateTimer stops updating the display, StartRepair refuses and OnDxReady
    // leaves start disabled. An empty text sets no flag, so the run carries on.
    updateFailed_ = true;
  } else {
    SetStatusText(L"网络中断，正在尝试重连...");
  }
  host_.RequestRedraw();
}

int CLauncherRun::MessageBoxOnAnyThread(const std::wstring& text) { return host_.ShowRunMessageBox(text); }

void CLauncherRun::StartRepair() {
  // A repair needs a finished, error-free update, which also rules out a second repair while one
  // is running.
  if (!updateFinished_ || updateFailed_ || !downloader_) return;
  updateFinished_ = false;
  updateFailed_ = false;
  // The flags are in place before RepairClient starts, because OnDownloadFinished reads
  // repairMode_ on another thread to tell a repair from a download.
  repairMode_ = true;
  SetStartEnabled(false);
  SetStatusText(L"正在修复客户端...");
  HandCallbacksToDownloader();
  if (!downloader_->RepairClient()) {
    updateFinished_ = true;
    repairMode_ = false;
    SetStartEnabled(true);
    SetStatusText(L"无法启动修复客户端...");
  }
  host_.SetRunTimer(TIMER_UPDATE, kTickMs);
}

// ---- the runtime components ----

void CLauncherRun::OnDxTimer() {
  if (!dxInstaller_) return;
  // Each tick handles one phase, so a new phase is acted on 100 ms later at the earliest.
  switch (dxPhase_) {
    case DX_PHASE_WAIT_UPDATE:
      // Nothing is checked or installed while client files are still being fetched.
      if (updateFinished_) dxPhase_ = DX_PHASE_CHECK;
      break;
    case DX_PHASE_CHECK:
      if (dxInstaller_->CheckDXComponents(host_.OwnerWindow())) {
        dxPhase_ = DX_PHASE_PRESENT;
        reports_.ProcessReport(300);
      } else {
        dxInstaller_->StartDownload(cfg_.DXComponentsURL);
        dxPhase_ = DX_PHASE_DOWNLOADING;
        reports_.ProcessReport(301);
      }
      break;
    case DX_PHASE_PRESENT: dxPhase_ = DX_PHASE_READY; break;
    case DX_PHASE_DOWNLOADING: OnDxDownloading(); break;
    case DX_PHASE_INSTALLING: OnDxInstalling(); break;
    case DX_PHASE_INSTALLED:
      ShowProgress(100);
      SetStatusText(L"DX组件成功安装");
      reports_.ProcessReport(399);
      dxPhase_ = DX_PHASE_READY;
      break;
    case DX_PHASE_READY: OnDxReady(); break;
    case DX_PHASE_FAILED:
    case DX_PHASE_DONE: host_.KillRunTimer(TIMER_DX); break;
    default: break;
  }
}

void CLauncherRun::DxFailed(const wchar_t* status, int32_t report, const wchar_t* box) {
  // A box text marks a failure the player must answer, and on a first run it brings the close
  // commands back. Null marks an abort, told by the status line alone.
  if (box) {
    MessageBoxOnAnyThread(box);
    SetStatusText(status);
    if (firstRun_) Notify([&](ILauncherRunObserver& o) { o.OnCloseCommandsChanged(*this, true); });
  } else {
    SetStatusText(status);
  }
  dxPhase_ = DX_PHASE_FAILED;
  stop_ = ELauncherStop::DxFailed;
  reports_.ProcessReport(report);
}

void CLauncherRun::OnDxDownloading() {
  uint32_t total = 0, done = 0;
  const int32_t status = dxInstaller_->GetDownloadState(&total, &done);
  if (status == DX_STATUS_DOWNLOADING || status == DX_STATUS_EXTRACTING) {
    // Computed in double because done * 100 would overflow 32 bits from about 43 million bytes; 50
    // of 200 gives 25. An unknown total counts as 0 percent.
    const uint32_t p = total == 0 ? 0 : static_cast<uint32_t>(static_cast<double>(done) / total * 100.0);
    if (p == lastDxPercent_) return;
    lastDxPercent_ = p;
    ShowProgress(p);
    SetStatusText(status == DX_STATUS_DOWNLOADING
                      ? Wide("下载文件 " + ShortenText(WideToAnsiOrEmpty(cfg_.DXComponentsURL)))
                      : std::wstring(L"文件解压缩..."));
  } else if (status == DX_STATUS_DONE) {
    ShowProgress(100);
    SetStatusText(L"文件下载成功");
    dxInstaller_->StartInstall();
    dxPhase_ = DX_PHASE_INSTALLING;
    reports_.ProcessReport(349);
  } else if (status == DX_STATUS_DOWNLOAD_FAILED) {
    DxFailed(L"错误!", 302, L"DirectX组件下载失败，请联系客服人员解决");
  } else {
    // Any status not named above counts as an abort.
    DxFailed(L"文件下载中止", 302, nullptr);
  }
}

void CLauncherRun::OnDxInstalling() {
  int32_t message = 0, phase = 0;
  uint32_t total = 0, done = 0;
  const int32_t status = dxInstaller_->GetInstallState(&message, &phase, &total, &done);
  if (status == DX_STATUS_INSTALLING) {
    // These steps have no measurable progress, so the bar stands at 0. Only message 18 in phase 1
    // or 2 carries figures, and other messages leave the display as it is.
    if (message == 0 || message == 13 || message == 14) {
      ShowProgress(0);
      SetStatusText(message == 0 ? L"初始化DX安装..." : message == 13 ? L"检测运行环境..." : L"开始安装DX组件...");
    } else if (message == 18) {
      if (phase != 1 && phase != 2) {
        ShowProgress(0);
        SetStatusText(L"DX组件安装中...");
      } else {
        const uint32_t p = total == 0 ? 0 : static_cast<uint32_t>(static_cast<double>(done) / total * 100.0);
        ShowProgress(p);
        SetStatusText(phase == 1 ? L"解压文件..." : L"复制文件...");
      }
    }
  } else if (status == DX_STATUS_DONE) {
    ShowProgress(100);
    SetStatusText(L"DX组件安装完成");
    dxPhase_ = DX_PHASE_INSTALLED;
  } else if (status == DX_STATUS_INSTALL_FAILED) {
    DxFailed(L"DX组件安装失败", 350, L"DirectX组件安装败，请联系客服人员解决");
  } else {
    DxFailed(L"DX组件安装中止", 350, nullptr);
  }
}

// The views see the run ready (the start command, the server choice, a web
// login page that waited for it) before a first run starts by itself.
void CLauncherRun::OnDxReady() {
  dxPhase_ = DX_PHASE_DONE;
  // Set after the phase and before the one notification, so views see both halves of Ready()
  // together.
  if (!updateFailed_) startEnabled_ = true;
  Notify([&](ILauncherRunObserver& o) { o.OnPhaseChanged(*this); });
  host_.RequestRedraw();
  if (Channel().autoStartOnFirstRun && firstRun_) OnStartCommand();
}

// ---- the server query and the user information ----

void CLauncherRun::OnServerQueryTimer() {
  std::optional<std::string> answer;
  if (!serverQuery_.Poll(answer)) {
    if (!serverQuery_.IsRunning()) host_.KillRunTimer(TIMER_SERVER_QUERY);  // never started
    return;
  }
  host_.KillRunTimer(TIMER_SERVER_QUERY);
  reports_.ProcessReport(99);
  // An absent answer, or one arriving after the run has ended, changes no label; the timer and the
  // report are dealt with either way.
  if (answer && !ended_) {
    serverLabel_ = AsynParseServerInfo(server_, *answer);
    Notify([&](ILauncherRunObserver& o) { o.OnServerLabelChanged(*this); });
    host_.RequestRedraw();
  }
}

void CLauncherRun::OnUserInfoTimer() {
  if (userInfo_.IsRunning()) return;
  // Fills login_ and sets userInfoReady_, the value OnUpdateTimer waits on.
  userInfo_.Poll(login_, userInfoReady_);
  if (userInfoReady_ == 0) {
    SetStatusText(L"获取用户信息失败");
    stop_ = ELauncherStop::StartupStopped;
  }
  host_.KillRunTimer(TIMER_USER_INFO);
}

SProgressFigures CLauncherRun::DownloadFigures() const {
  if (repairMode_ && downloader_) return downloader_->CheckFigures();
  // progressDone_ leaves out the file in progress, so its bytes are added: 300 done and 50 of the
  // current file give 350. With no file (-1) nothing is added.
  const uint64_t current = progressFile_ != -1 ? progressFileBytes_.load() : 0;
  return {progressDone_.load() + current, progressTotal_.load(), 0, 0};
}
