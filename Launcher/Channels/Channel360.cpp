// The 360 game platform: its command line of name:value pairs, its event
// reports, and reopening the platform when the launcher is closed.
#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/WinIniFile.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Launcher/Core/Reports.h"
#include "Launcher/Core/SecretMask.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

namespace {

constexpr const char* k360AppPathKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\360Game.exe";
// The platform's program path is read into 1024 bytes.
constexpr size_t k360AppPathBytes = 1024;
// The window layer's SW_SHOW: the platform's window is shown as it last was.
constexpr int kShowAsLast = 5;

}  // namespace

void ParseCmdLine360(std::string_view cmdLine, SChannelLogin& login) {
  login.UserName = GetCmdParam(cmdLine, "uid", ":", " ");
  login.AuthKey = GetCmdParam(cmdLine, "auth_key", ":", " ");
  login.ExtraInfo = GetCmdParam(cmdLine, "extraInfo", ":", " ");
}

void ParseUserInfo_CLM360(const std::string& cmdLine, SChannelLogin& login) {
  ParseCmdLine360(cmdLine, login);
  LOG_INFO("360启动参数（%s）", MaskSecrets(cmdLine).c_str());
}

void Config360(const SChannelConfigStep& step) {
  step.cfg.ReportURL_360 =
      Platform::AnsiToWideOrEmpty(step.ini.GetString("ProcessReport", "ReportURL_360", kCfgValueBuffer));
}

bool Startup360(const SChannelStartupStep& step) {
  ParseUserInfo_CLM360(std::string(step.commandLine), step.login);
  step.reports.ProcessReport_360("downloader_start", step.login.UserName);
  return true;
}

std::vector<std::wstring> Arguments360(const SChannelLogin& l, int64_t) {
  return CClientArguments().Ansi(L"-USERNAME", l.UserName).Ansi(L"-AUTH", l.AuthKey).Ansi(L"-EXTRA", l.ExtraInfo).Take();
}

void ReopenPlatform360() {
  using namespace Platform;
  const std::optional<std::wstring> program = RegistryReadString(RegistryHive::CurrentUser, k360AppPathKey, "");
  if (!program || program->empty() || program->size() * sizeof(wchar_t) > k360AppPathBytes) return;
  SShellExecuteInfo info;
  info.verb = L"open";
  info.file = *program;
  info.show = kShowAsLast;
  const SShellExecuteResult result = ShellExecute(info);
  if (result.status != ShellStatus::Ok) LOG_WARNING("reopening the 360 platform failed: %s", result.error.c_str());
}
