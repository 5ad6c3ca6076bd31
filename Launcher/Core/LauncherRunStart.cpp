// The run's start of the game client: the requests of the web login page and
// the hall, and the start itself.
#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Launcher/Core/LauncherRun.h"
#include "Launcher/Core/SecretMask.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

using namespace Platform;

namespace {

constexpr const wchar_t* kNotReadyToStart = L"客户端未能完成更新，无法进入游戏";
// The client's window shows as it opens (the shell's "show" value).
constexpr int kShowClient = 5;

}  // namespace

void CLauncherRun::OnServerSelected(const std::string& text) {
  if (std::optional<std::wstring> label = ::OnServerSelected(server_, text)) {
    serverLabel_ = *label;
    Notify([&](ILauncherRunObserver& o) { o.OnServerLabelChanged(*this); });
  }
}

// The page may call before the client is current (it loads at start-up) and
// more than once: the first login is kept, and its values are not replaced
// by a later one while it waits or after the client has started.
void CLauncherRun::OnLoginSuccessFromWeb(const std::string& text) {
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

// Failures that end the way to the start command for this run.
bool CLauncherRun::CanNeverBeReady() const {
  return updateFailed_ || dxPhase_ == DX_PHASE_FAILED || stop_ == ELauncherStop::DownloaderFailed ||
         stop_ == ELauncherStop::FolderInUse || stop_ == ELauncherStop::StartupStopped;
}

void CLauncherRun::RefuseClientStart() {
  SetStatusText(kNotReadyToStart);
  LOG_ERROR_W(L"%ls", kNotReadyToStart);
}

void CLauncherRun::RequestClientStart(EStartRequest request) {
  pendingStart_ = request;
  if (!ReadyToStart()) LOG_INFO("the client starts once it is current and the runtime components are ready");
  RunPendingStart();
}

// Runs after every tick: the tick that makes the run ready starts a waiting
// request. The server query is waited for as well, so that the server it
// names is the one the client gets.
void CLauncherRun::RunPendingStart() {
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

bool CLauncherRun::StartClient() {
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
  info.show = kShowClient;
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
  Close(true);
  return true;
}

void CLauncherRun::ReportStartFailure(int shellStatus, bool elevated, const std::wstring& exe) {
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
  NotifyPhase();
}
