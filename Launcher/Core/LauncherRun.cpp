// The run: start-up, commands, the end of the run and the display's state.
// The timers live in LauncherRunProgress.cpp, the client's start in
// LauncherRunStart.cpp and the hall in LauncherRunHall.cpp.
#include "Launcher/Core/LauncherRun.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/SystemInfo.h"
#include "Launcher/Runtime/DxComponentsInstallHelper.h"
#include "Platform/System/Process.h"
#include "Platform/System/Registry.h"

using namespace Platform;

uint32_t EasedPercent(uint32_t raw) {
  const uint32_t product = raw * (200u - raw);  // 32-bit, taken as unsigned
  return static_cast<uint32_t>(std::sqrt(static_cast<float>(product)));
}

std::string ShortenText(std::string_view text) {
  if (text.size() <= 40) return std::string(text);
  return std::string(text.substr(0, 37)) + "...";
}

uint32_t RawUpdatePercent(uint64_t done, uint64_t fileBytes, uint64_t total, bool repairMode) {
  if (total == 0) return 0;
  const double part = repairMode ? static_cast<double>(done)
                                 : static_cast<double>(done) + static_cast<double>(fileBytes);
  return static_cast<uint32_t>(part / static_cast<double>(total) * 100.0);
}

CLauncherRun::CLauncherRun(SLauncherRunStart start, ILauncherRunHost& host) : start_(std::move(start)), host_(host) {
  cfg_.Platform = -1;
  cfg_.Channel = -1;
}

CLauncherRun::~CLauncherRun() { Shutdown(); }

void CLauncherRun::AddObserver(ILauncherRunObserver* observer) {
  if (observer) observers_.push_back(observer);
}

void CLauncherRun::RemoveObserver(ILauncherRunObserver* observer) { std::erase(observers_, observer); }

bool CLauncherRun::InitCfg() {
  SInitCfgContext ctx;
  ctx.commandLine = start_.commandLine;
  ctx.exePath = start_.exePath;
  ctx.pathMng = &pathMng_;
  ctx.host = this;
  return ::InitCfg(cfg_, login_, ctx);
}

// ---- start-up ----

bool CLauncherRun::Start() {
  ReadMacAddress();
  reports_.Configure(cfg_);
  reports_.ProcessReport(0);
  if (!RunChannelSteps()) {
    if (stop_ == ELauncherStop::None) stop_ = ELauncherStop::StartupStopped;
    NotifyStatus();
    NotifyPhase();
    return false;
  }
  ReadLastUsedServerID(server_);
  serverQuery_.Start(cfg_.QueryServerURL, cfg_.ZoneID, server_.LastUsedServerID);
  host_.SetRunTimer(TIMER_SERVER_QUERY, kTickMs);
  reports_.ProcessReport(1);
  StartUpdateMachinery();
  configured_ = true;
  return true;
}

// The channel's own step, then the first-run lock where the channel keeps
// one (the user key it checks is named after the login's OpenId).
bool CLauncherRun::RunChannelSteps() {
  const SChannelDescriptor& channel = Channel();
  if (channel.startup &&
      !channel.startup({start_.commandLine, cfg_, login_, reports_, userInfo_, userInfoReady_, *this}))
    return false;
  if (channel.firstRunLock) {
    CheckUserKey();
    if (firstRun_) Notify([&](ILauncherRunObserver& o) { o.OnCloseCommandsChanged(*this, false); });
  }
  return true;
}

void CLauncherRun::CheckUserKey() {
  // The configuration step creates the user key, so the first run shows only
  // when the key exists but cannot be read.
  if (!RegistryKeyExists(RegistryHive::CurrentUser, kUserInfoKey)) firstRun_ = true;
  const std::string subkey = std::string(kUserInfoKey) + "\\" + login_.OpenId;
  if (!RegistryKeyExists(RegistryHive::CurrentUser, subkey)) RegistryCreateKey(RegistryHive::CurrentUser, subkey);
}

void CLauncherRun::StartUpdateMachinery() {
  progressTotal_ = 0;
  progressDone_ = 0;
  progressFile_ = -1;
  progressFileBytes_ = 0;
  updateFinished_ = false;
  updateFailed_ = false;
  repairMode_ = false;
  SetStatusText(L"检测文件更新...");
  if (!cfg_.DownloadURL.empty()) {
    downloader_ = std::make_unique<AssetArchive::CAssetArchiveManager>(pathMng_);
    if (cfg_.ArchivePublicKey) downloader_->RequireSignature(*cfg_.ArchivePublicKey);
    downloader_->SetRateCap(start_.rateCap.value_or(uint64_t{cfg_.MaxDownloadKBps} * 1024));
    for (const std::string& mirror : cfg_.DownloadMirrors) {
      // A mirror that cannot be used leaves the others and DownloadURL working.
      if (std::string why; !downloader_->Source().AddMirror(mirror, why)) {
        LOG_ERROR("Launcher.cfg [Launcher] DownloadMirrors: \"%s\" cannot be used (%s); it is left out",
                  mirror.c_str(), why.c_str());
      }
    }
    HandCallbacksToDownloader();
    host_.SetRunTimer(TIMER_UPDATE, kTickMs);
  } else {
    updateFinished_ = true;
  }
  // The set-up files go into the launcher folder, as the skin and the log do.
  const std::wstring dxFolder =
      start_.dxComponentsFolder.empty() ? cfg_.ExeDir + L"DXComponents\\" : start_.dxComponentsFolder;
  dxInstaller_ = std::make_unique<CDXComponentsInstallHelper>(dxFolder);
  dxInstaller_->SetArchiveSHA256(cfg_.DXComponentsSHA256);
  dxInstaller_->SetArchivePublicKey(cfg_.ArchivePublicKey);
  dxInstaller_->SetMaxArchiveMB(cfg_.MaxDXArchiveMB);
  host_.SetRunTimer(TIMER_DX, kTickMs);
}

// The callbacks may hold the run: Shutdown ends the downloader's threads
// before anything they reach goes, and no callback comes after it.
void CLauncherRun::HandCallbacksToDownloader() {
  downloader_->SetCallbacks(
      [this](uint64_t done, uint64_t total, int32_t file, uint64_t fileBytes) {
        OnDownloadProgress(done, total, file, fileBytes);
      },
      [this](bool success) { OnDownloadFinished(success); },
      [this](const std::string& text) { OnError(text); });
}

void CLauncherRun::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  for (uint32_t id : {TIMER_USER_INFO, TIMER_SERVER_QUERY, TIMER_UPDATE, TIMER_DX}) host_.KillRunTimer(id);
  if (downloader_) {
    downloader_->Shutdown();
    downloader_.reset();
  }
  dxInstaller_.reset();
  serverQuery_.WaitFor(1000);
  userInfo_.WaitFor(1000);
  if (hallObject_) {
    hallObject_->RemoveEventHandler(this);
    hallObject_->Disconnect();
    Tencent_ReleaseObj(hallObject_);
  }
}

// ---- what the host hands back ----

void CLauncherRun::OnPosted(ERunPost what) {
  switch (what) {
    case ERunPost::StatusText: NotifyStatus(); break;
    case ERunPost::HallEvents: OnHallEvents(); break;
    case ERunPost::RepairFinished: OnRepairFinished(); break;
  }
  NotifyPhase();
}

void CLauncherRun::OnTimer(uint32_t id) {
  switch (id) {
    case TIMER_USER_INFO: OnUserInfoTimer(); break;
    case TIMER_SERVER_QUERY: OnServerQueryTimer(); break;
    case TIMER_UPDATE: OnUpdateTimer(); break;
    case TIMER_DX: OnDxTimer(); break;
    default: break;
  }
  RunPendingStart();
  NotifyPhase();
  Notify([&](ILauncherRunObserver& o) { o.OnTick(*this); });
}

// ---- state ----

ERunPhase CLauncherRun::Phase() const {
  if (StopReason() != ELauncherStop::None) return ERunPhase::Stopped;
  if (clientStarted_) return ERunPhase::Started;
  if (!configured_) return ERunPhase::Configuration;
  if (repairMode_ || !updateFinished_)
    return downloader_ && !downloader_->IsInitialized() ? ERunPhase::ServerQuery : ERunPhase::Update;
  return dxPhase_ == DX_PHASE_DONE ? ERunPhase::Ready : ERunPhase::RuntimeComponents;
}

ELauncherStop CLauncherRun::StopReason() const {
  if (stop_ != ELauncherStop::None) return stop_;
  return updateFailed_ ? ELauncherStop::UpdateFailed : ELauncherStop::None;
}

bool CLauncherRun::ReadyToStart() const {
  return dxPhase_ == DX_PHASE_DONE && updateFinished_ && !updateFailed_ && !repairMode_;
}

void CLauncherRun::SetStatusText(const std::wstring& text) {
  {
    std::lock_guard lock(statusTextLock_);
    statusText_ = text;
  }
  host_.PostToRun(ERunPost::StatusText);
}

std::wstring CLauncherRun::StatusText() const {
  std::lock_guard lock(statusTextLock_);
  return statusText_;
}

void CLauncherRun::NotifyStatus() {
  Notify([&](ILauncherRunObserver& o) { o.OnStatusChanged(*this); });
}

void CLauncherRun::NotifyPhase() {
  const ERunPhase phase = Phase();
  if (phase == lastPhase_) return;
  lastPhase_ = phase;
  Notify([&](ILauncherRunObserver& o) { o.OnPhaseChanged(*this); });
}

void CLauncherRun::SetStartEnabled(bool enabled) {
  startEnabled_ = enabled;
  Notify([&](ILauncherRunObserver& o) { o.OnPhaseChanged(*this); });
}

void CLauncherRun::ShowMessageBox(const std::wstring& text) { host_.ShowRunMessageBox(text); }

// ---- commands and the end of the run ----

void CLauncherRun::Ending() {
  ended_ = true;
  host_.OnRunEnding();
}

void CLauncherRun::Close(bool started) {
  Ending();
  reports_.WaitReportThreads(5000);
  host_.CloseRun(started);
}

void CLauncherRun::CloseLauncher() {
  stop_ = ELauncherStop::StartupStopped;
  Close(false);
}

void CLauncherRun::EndRun(bool started) { Close(started); }

bool CLauncherRun::Cancel() {
  reports_.WaitReportThreads(5000);
  if (firstRun_) return false;
  host_.CloseRun(false);
  if (auto afterClose = Channel().afterClose) afterClose();
  return true;
}

void CLauncherRun::OnQuitCommand() {
  if (firstRun_) return;
  reports_.ProcessReport(404);
  if (!updateFinished_) reports_.ProcessReport_360("game_download_exit", login_.UserName);
  Ending();
  Cancel();
  // A blocking transfer may still be inside the HTTP library; give it about a
  // second, then end at once rather than clean the library up under it.
  for (int i = 0; i < 100; ++i) {
    if (!downloader_ || !downloader_->InHttpCall()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LOG_WARNING("a transfer is still running after 1 s; the launcher ends at once");
  ReleaseLogSystem();
  EndProcessNow(0);
}

void CLauncherRun::OnStartCommand() {
  if (!ReadyToStart()) return;  // start is not offered; Enter and callers alike
  const EStartCommand command = Channel().startCommand;
  if (command == EStartCommand::AskHall) {
    // The hall grants a connection for the client first (OnHallMessage).
    Hall::SHallMsg request;
    request.id = Hall::HALL_MSG_NEW_CONNECTION;
    request.length = 0;
    if (Tencent_SendMsgToGame(hallObject_, &request)) hallStartAsked_ = true;
    return;
  }
  if (command == EStartCommand::StartClientWithoutCommandLine && CommandLinePresent()) return;
  StartClient();
}

bool CLauncherRun::DownloadPaused() const { return downloader_ && downloader_->IsPaused(); }

void CLauncherRun::SetDownloadPaused(bool paused) {
  if (!downloader_) return;
  if (paused) {
    downloader_->Pause();
  } else {
    downloader_->Resume();
  }
}

void CLauncherRun::OnPauseCommand() {
  if (!downloader_ || updateFinished_ || updateFailed_ || repairMode_) return;
  pauseShown_ = !DownloadPaused();
  SetDownloadPaused(pauseShown_);
  lastShownFile_ = -2;  // the status line is drawn afresh now
  ShowUpdateProgress();
}
