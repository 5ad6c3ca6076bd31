#include "Launcher/ClientCommandLine.h"

#include <cwchar>

#include "Platform/System/Machine.h"
#include "Platform/System/Text.h"

namespace {

std::string QqHallLogin(const SChannelLogin& l, int64_t serialNumber) {
  std::string part = "-OPENID " + l.OpenId + " -OPENKEY " + l.OpenKey + " -PROCPARA " + l.ProcPara;
  if (!l.ModelId.empty()) part += " -MODELID " + l.ModelId;
  if (!l.Pid.empty()) part += " -PID " + l.Pid;
  if (!l.PfKey.empty()) part += " -PFKEY " + l.PfKey;
  return part + " -SN " + std::to_string(serialNumber);
}

std::string ChannelLogin(int32_t channel, const SChannelLogin& l) {
  switch (channel) {
    case CHANNEL_LENOVO:
      return "-USERNAME " + l.UserName + " -FCM " + l.Fcm + " -UID " + l.Uid + " -TM " + l.LoginTime +
             " -TK " + l.Token + " -SIGN " + l.Sign;
    case CHANNEL_360:
      return "-USERNAME " + l.UserName + " -AUTH " + l.AuthKey + " -EXTRA " + l.ExtraInfo;
    case CHANNEL_WEB_ACCOUNT:
      return "-USERNAME " + l.UserName + " -FCM " + l.Fcm + " -VIP " + l.AccountType + " -VD " + l.Expired +
             " -TK " + l.Token + " -SIGN " + l.Sign;
    case CHANNEL_NETBAR:
      return "-USERNAME " + l.UserName + " -FCM " + l.Fcm + " -SIGN " + l.Sign;
    case CHANNEL_TOKEN: {
      std::string part = "-USERNAME " + l.UserName + " -FCM " + l.Fcm + " -VIP " + l.VipLevel + " -BDMBL " +
                         l.BindMobile + " -SIGN " + l.Sign + " -TK " + l.Token;
      return l.WinId.empty() ? part : "-WINID " + l.WinId + " " + part;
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
  std::wstring serverPart = Platform::AnsiToWideOrEmpty("-GSIP " + launch.ServerIp + " -GSPORT " +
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
