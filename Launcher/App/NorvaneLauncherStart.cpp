// The main dialog's server choice and the start of the game client.
#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Channels/ChannelDescriptor.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Launcher/App/NorvaneLauncherDlg.h"
#include "Launcher/Core/SecretMask.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

using namespace Platform;

void CNorvaneLauncherDlg::OnSelectServer() {
  if (!webDialogs_ || !webDialogs_->HasServerDialog()) return;
  ShowControl(IDC_SELECT_SERVER_BG, true);
  webDialogs_->ShowServerPage(SelectServerAddress(cfg_.SelectServerURL, cfg_.ZoneID, server_.LastUsedServerID));
  RequestRedraw();
}

void CNorvaneLauncherDlg::OnServerSelected(const std::string& text) {
  if (std::optional<std::wstring> label = ::OnServerSelected(server_, text)) SetControlText(IDC_SERVER_NAME, *label);
  ShowControl(IDC_SELECT_SERVER_BG, false);
  RequestRedraw();
  NotifyDisplay();
}

namespace {

constexpr const wchar_t* kNotReadyToStart = L"客户端未能完成更新，无法进入游戏";

}  // namespace

// The page may call before the client is current (it loads at start-up) and
// more than once: the first login is kept, and its values are not replaced
// by a later one while it waits or after the client has started.
void CNorvaneLauncherDlg::OnLoginSuccessFromWeb(const std::string& text) {
  if (clientStarted_ || pendingStart_ != EStartRequest::None) {
    LOG_WARNING("web login ignored: %s", clientStarted_ ? "the client has been started already"
                                                        : "an earlier login waits for the client to be ready");
    return;
  }
  if (CanNeverBeReady()) {
    LOG_INFO("web login arrived after the update or the runtime components failed");
    RefuseClientStart();
    return;
  }
  if (::OnLoginSuccessFromWeb(text, cfg_.Platform, cfg_.Channel, login_)) RequestClientStart(EStartRequest::WebLogin);
}

bool CNorvaneLauncherDlg::ReadyToStart() const {
  return dxPhase_ == DX_PHASE_DONE && updateFinished_ && !updateFailed_ && !repairMode_;
}

// Failures that end the way to the start command for this run.
bool CNorvaneLauncherDlg::CanNeverBeReady() const {
  return updateFailed_ || dxPhase_ == DX_PHASE_FAILED || stop_ == ELauncherStop::DownloaderFailed ||
         stop_ == ELauncherStop::StartupStopped;
}

void CNorvaneLauncherDlg::RefuseClientStart() {
  SetStatusText(kNotReadyToStart);
  LOG_ERROR_W(L"%ls", kNotReadyToStart);
}

void CNorvaneLauncherDlg::RequestClientStart(EStartRequest request) {
  pendingStart_ = request;
  if (!ReadyToStart()) LOG_INFO("the client starts once it is current and the runtime components are ready");
  RunPendingStart();
}

// Runs after every tick: the tick that makes the launcher ready starts a
// waiting request. The server query is waited for as well, so that the
// server it names is the one the client gets.
void CNorvaneLauncherDlg::RunPendingStart() {
  if (pendingStart_ == EStartRequest::None) return;
  if (CanNeverBeReady()) {
    pendingStart_ = EStartRequest::None;
    RefuseClientStart();
    return;
  }
  if (!ReadyToStart() || serverQuery_.IsRunning()) return;
  pendingStart_ = EStartRequest::None;
  StartClient();
}

bool CNorvaneLauncherDlg::StartClient() {
  if (clientStarted_) {
    LOG_WARNING("the client has been started already; not again");
    return false;
  }
  const std::wstring exe = ClientExecutablePath(cfg_.ClientRoot);
  if (server_.ServerId == -1) {
    MessageBoxOnAnyThread(L"Please choose a server first!");
    return false;
  }
  reports_.ProcessReport(400);
  reports_.ProcessReport_360("game_start", login_.UserName);

  SClientLaunch launch;
  launch.Platform = cfg_.Platform;
  launch.Channel = cfg_.Channel;
  launch.Login = &login_;
  launch.ServerIp = server_.ServerIp;
  launch.ServerPort = server_.ServerPort;
  launch.HasDownloader = downloader_ != nullptr;
  launch.DownloadURL = cfg_.DownloadURL;
  launch.MeasuredRate = downloader_ ? downloader_->GetMeasuredRate() : -1;
  launch.ReportURL = cfg_.ReportURL;
  const std::wstring commandLine = BuildClientCommandLine(launch);
  LOG_INFO_W(L"启动客户端的命令行参数：%ls", MaskSecrets(commandLine).c_str());

  const bool elevated = IsRunAsAdmin();
  SShellExecuteInfo info;
  info.verb = elevated ? L"" : L"runas";
  info.file = exe;
  info.parameters = commandLine;
  info.show = SW_SHOW;
  info.wantProcess = true;
  SShellExecuteResult result = ShellExecute(info);
  bool started = result.status == ShellStatus::Ok;
  if (started && result.process) started = !result.process->WaitFor(cfg_.ClientStartCheckMs);
  if (!started) {
    if (result.status != ShellStatus::Ok) LOG_ERROR("%s", result.error.c_str());
    ReportStartFailure(static_cast<int>(result.status), elevated, exe);
    return false;
  }
  clientStarted_ = true;
  WriteLastUsedServerID(server_);
  g_pLauncherDlg = nullptr;
  OnOK();
  return true;
}

void CNorvaneLauncherDlg::ReportStartFailure(int shellStatus, bool elevated, const std::wstring& exe) {
  reports_.ProcessReport_360("game_start_failed", login_.UserName);
  stop_ = ELauncherStop::StartFailed;
  if (elevated || shellStatus != static_cast<int>(ShellStatus::AccessDenied)) {
    const std::wstring text = L"启动客户端失败,请确认\"" + exe +
                              L"\"文件存在及安装了vcredist_x86(在Dependencies目录下)与最新的DirectX运行时库";
    SetStatusText(text);
    MessageBoxOnAnyThread(text);
  } else {
    MessageBoxOnAnyThread(L"启动客户端被拒绝");
  }
  NotifyDisplay();
}
