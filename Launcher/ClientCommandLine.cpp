#include "Launcher/ClientCommandLine.h"

#include <cwchar>

#include "Platform/System/Machine.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

namespace {

// A value with a blank, a tab or a quote (a name decoded from a web page, an
// address from a server answer) would split into two arguments or smuggle a
// switch of its own onto the client's command line: such a value travels
// quoted by the command-line rules. Every other value is written as it is.
std::string Arg(const std::string& value) {
  return value.find_first_of(" \t\"") == std::string::npos ? value : Platform::QuoteArgument(value);
}

std::string QqHallLogin(const SChannelLogin& l, int64_t serialNumber) {
  std::string part = "-OPENID " + Arg(l.OpenId) + " -OPENKEY " + Arg(l.OpenKey) + " -PROCPARA " + Arg(l.ProcPara);
  if (!l.ModelId.empty()) part += " -MODELID " + Arg(l.ModelId);
  if (!l.Pid.empty()) part += " -PID " + Arg(l.Pid);
  if (!l.PfKey.empty()) part += " -PFKEY " + Arg(l.PfKey);
  return part + " -SN " + std::to_string(serialNumber);
}

std::string ChannelLogin(int32_t channel, const SChannelLogin& l) {
  switch (channel) {
    case CHANNEL_LENOVO:
      return "-USERNAME " + Arg(l.UserName) + " -FCM " + Arg(l.Fcm) + " -UID " + Arg(l.Uid) + " -TM " + Arg(l.LoginTime) +
             " -TK " + Arg(l.Token) + " -SIGN " + Arg(l.Sign);
    case CHANNEL_360:
      return "-USERNAME " + Arg(l.UserName) + " -AUTH " + Arg(l.AuthKey) + " -EXTRA " + Arg(l.ExtraInfo);
    case CHANNEL_WEB_ACCOUNT:
      return "-USERNAME " + Arg(l.UserName) + " -FCM " + Arg(l.Fcm) + " -VIP " + Arg(l.AccountType) + " -VD " + Arg(l.Expired) +
             " -TK " + Arg(l.Token) + " -SIGN " + Arg(l.Sign);
    case CHANNEL_NETBAR:
      return "-USERNAME " + Arg(l.UserName) + " -FCM " + Arg(l.Fcm) + " -SIGN " + Arg(l.Sign);
    case CHANNEL_TOKEN: {
      std::string part = "-USERNAME " + Arg(l.UserName) + " -FCM " + Arg(l.Fcm) + " -VIP " + Arg(l.VipLevel) + " -BDMBL " +
                         Arg(l.BindMobile) + " -SIGN " + Arg(l.Sign) + " -TK " + Arg(l.Token);
      return l.WinId.empty() ? part : "-WINID " + Arg(l.WinId) + " " + part;
    }
    default:
      return {};
  }
}

}  // namespace

std::string BuildLoginPart(int32_t platform, int32_t channel, const SChannelLogin& login,
                           int64_t serialNumber) {
  if (platform == PLATFORM_QQ_HALL) return QqHallLogin(login, serialNumber);
  if (platform == PLATFORM_CHANNEL) return ChannelLogin(channel, login);
  return {};
}

std::wstring BuildClientCommandLine(const SClientLaunch& launch) {
  static const SChannelLogin kNoLogin;
  const SChannelLogin& login = launch.Login ? *launch.Login : kNoLogin;
  std::wstring loginPart =
      Platform::AnsiToWideOrEmpty(BuildLoginPart(launch.Platform, launch.Channel, login, launch.SerialNumber));
  std::wstring serverPart = Platform::AnsiToWideOrEmpty("-GSIP " + Arg(launch.ServerIp) + " -GSPORT " +
                                                        std::to_string(static_cast<unsigned>(launch.ServerPort)));
  std::wstring downloadPart;
  if (launch.HasDownloader)
    downloadPart = L"-HTTP " + launch.DownloadURL + L" -CDRATE " + std::to_wstring(launch.MeasuredRate) + L" ";
  std::wstring reportPart = launch.ReportURL.empty() ? std::wstring() : L"-PRHTTP " + launch.ReportURL;
  return L"-PF " + std::to_wstring(launch.Platform) + L" -CH " + std::to_wstring(launch.Channel) + L" " +
         loginPart + L" " + serverPart + L" " + downloadPart + L" " + reportPart;
}

std::wstring ClientExecutablePath(const std::wstring& clientRoot) {
  return clientRoot + L"System\\VantorClient.exe";
}

bool IsRunAsAdmin() { return Platform::IsProcessElevated(); }
