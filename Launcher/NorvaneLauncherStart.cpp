// The main dialog's server choice and the start of the game client.
#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Source/LogSystem.h"
#include "Launcher/ChannelStartup.h"
#include "Launcher/ClientCommandLine.h"
#include "Launcher/NorvaneLauncherDlg.h"
#include "Launcher/SecretMask.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

using namespace Platform;

void CNorvaneLauncherDlg::OnSelectServer() {
  // Without a page host that has a server dialog nothing changes, so the backdrop cannot be left
  // up with no page to take it down.
  if (!webDialogs_ || !webDialogs_->HasServerDialog()) return;
  ShowControl(IDC_SELECT_SERVER_BG, true);
  webDialogs_->ShowServerPage(SelectServerAddress(cfg_.SelectServerURL, cfg_.ZoneID, server_.LastUsedServerID));
  RequestRedraw();
}

void CNorvaneLauncherDlg::OnServerSelected(const std::string& text) {
  // No label leaves the shown server name as it was, while the backdrop goes in both cases.
  if (std::optional<std::wstring> label = ::OnServerSelected(server_, text)) SetControlText(IDC_SERVER_NAME, *label);
  ShowControl(IDC_SELECT_SERVER_BG, false);
  RequestRedraw();
  NotifyDisplay();
}

void CNorvaneLauncherDlg::OnLoginSuccessFromWeb(const std::string& text) {
  if (::OnLoginSuccessFromWeb(text, cfg_.Platform, cfg_.Channel, login_)) _StartClient();
}

bool CNorvaneLauncherDlg::_StartClient() {
  const std::wstring exe = ClientExecutablePath(cfg_.ClientRoot);
  // A ServerId of -1 means no server is chosen yet; returning before the reports and without
  // touching stop_ lets the player choose and start again.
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
  // The parameters are built from login_ among others, so the log gets only the masked form.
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
  // A client that ends within ClientStartCheckMs counts as a failed start even though the shell
  // answered Ok; without a process handle the Ok alone decides.
  if (started && result.process) started = !result.process->WaitFor(cfg_.ClientStartCheckMs);
  if (!started) {
    if (result.status != ShellStatus::Ok) LOG_ERROR("%s", result.error.c_str());
    ReportStartFailure(static_cast<int>(result.status), elevated, exe);
    return false;
  }
  // Written only after the check above, so a failed attempt leaves the stored server as it was.
  WriteLastUsedServerID(server_);
  g_pLauncherDlg = nullptr;
  OnOK();
  return true;
}

void CNorvaneLauncherDlg::ReportStartFailure(int shellStatus, bool elevated, const std::wstring& exe) {
  reports_.ProcessReport_360("game_start_failed", login_.UserName);
  stop_ = ELauncherStop::StartFailed;
  // AccessDenied without elevation means the request for rights was refused, so the advice about
  // missing files is left out and the status line stays. A client that ended early arrives here
  // with Ok and gets the full text.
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
