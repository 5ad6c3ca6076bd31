#include "Launcher/ClientCommandLine.h"

#include <utility>

#include "CoreBase/Source/LogSystem.h"
#include "Platform/System/Machine.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

namespace {

// The client's arguments are collected as wide text and quoted in it, once:
// the line is split as wide text, and quoting the ANSI bytes instead would
// take the trail byte 0x5C of a double-byte character (GBK) for a backslash
// that escapes the closing quote, letting the rest of a value out as switches
// of its own. Every value is one argument in its place, an empty one too.
class CArguments {
 public:
  // "-NAME value" with a value in ANSI text (the login record, a server
  // answer). A command line cannot carry a zero character: the value ends at
  // the first one, as the C formatting of the line ends it. A value that is
  // not valid in the ANSI character set is passed empty, in its place.
  CArguments& Ansi(const wchar_t* name, std::string_view value) {
    value = value.substr(0, value.find('\0'));
    std::optional<std::wstring> wide = Platform::AnsiToWide(value);
    if (!wide)
      LOG_ERROR("the value of the client's switch %ls is not valid in the character set %s; the client gets it empty",
                name, Platform::AnsiCharset().c_str());
    return Wide(name, wide.value_or(std::wstring()));
  }
  CArguments& Wide(const wchar_t* name, std::wstring value) {
    std::wstring_view text(value);
    args_.emplace_back(name);
    args_.emplace_back(text.substr(0, text.find(L'\0')));
    return *this;
  }
  CArguments& AnsiIfSet(const wchar_t* name, const std::string& value) {
    return value.empty() ? *this : Ansi(name, value);
  }
  std::vector<std::wstring> Take() { return std::move(args_); }

 private:
  std::vector<std::wstring> args_;
};

std::vector<std::wstring> QqHallLogin(const SChannelLogin& l, int64_t serialNumber) {
  CArguments a;
  a.Ansi(L"-OPENID", l.OpenId).Ansi(L"-OPENKEY", l.OpenKey).Ansi(L"-PROCPARA", l.ProcPara);
  a.AnsiIfSet(L"-MODELID", l.ModelId).AnsiIfSet(L"-PID", l.Pid).AnsiIfSet(L"-PFKEY", l.PfKey);
  return a.Wide(L"-SN", std::to_wstring(serialNumber)).Take();
}

std::vector<std::wstring> ChannelLogin(int32_t channel, const SChannelLogin& l) {
  CArguments a;
  switch (channel) {
    case CHANNEL_LENOVO:
      a.Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm).Ansi(L"-UID", l.Uid).Ansi(L"-TM", l.LoginTime);
      a.Ansi(L"-TK", l.Token).Ansi(L"-SIGN", l.Sign);
      break;
    case CHANNEL_360:
      a.Ansi(L"-USERNAME", l.UserName).Ansi(L"-AUTH", l.AuthKey).Ansi(L"-EXTRA", l.ExtraInfo);
      break;
    case CHANNEL_WEB_ACCOUNT:
      a.Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm).Ansi(L"-VIP", l.AccountType).Ansi(L"-VD", l.Expired);
      a.Ansi(L"-TK", l.Token).Ansi(L"-SIGN", l.Sign);
      break;
    case CHANNEL_NETBAR:
      a.Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm).Ansi(L"-SIGN", l.Sign);
      break;
    case CHANNEL_TOKEN:
      a.AnsiIfSet(L"-WINID", l.WinId).Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm);
      a.Ansi(L"-VIP", l.VipLevel).Ansi(L"-BDMBL", l.BindMobile).Ansi(L"-SIGN", l.Sign).Ansi(L"-TK", l.Token);
      break;
    default:
      break;
  }
  return a.Take();
}

}  // namespace

std::vector<std::wstring> BuildLoginArguments(int32_t platform, int32_t channel, const SChannelLogin& login,
                                              int64_t serialNumber) {
  if (platform == PLATFORM_QQ_HALL) return QqHallLogin(login, serialNumber);
  if (platform == PLATFORM_CHANNEL) return ChannelLogin(channel, login);
  return {};
}

std::wstring BuildClientCommandLine(const SClientLaunch& launch) {
  static const SChannelLogin kNoLogin;
  const SChannelLogin& login = launch.Login ? *launch.Login : kNoLogin;
  using Platform::JoinCommandLine;
  const std::wstring loginPart =
      JoinCommandLine(BuildLoginArguments(launch.Platform, launch.Channel, login, launch.SerialNumber));
  const std::wstring serverPart = JoinCommandLine(
      CArguments()
          .Ansi(L"-GSIP", launch.ServerIp)
          .Wide(L"-GSPORT", std::to_wstring(static_cast<unsigned>(launch.ServerPort)))
          .Take());
  std::wstring downloadPart;
  if (launch.HasDownloader)
    downloadPart = JoinCommandLine(CArguments()
                                       .Wide(L"-HTTP", launch.DownloadURL)
                                       .Wide(L"-CDRATE", std::to_wstring(launch.MeasuredRate))
                                       .Take()) +
                   L" ";
  const std::wstring reportPart =
      launch.ReportURL.empty() ? std::wstring() : JoinCommandLine(CArguments().Wide(L"-PRHTTP", launch.ReportURL).Take());
  return L"-PF " + std::to_wstring(launch.Platform) + L" -CH " + std::to_wstring(launch.Channel) + L" " +
         loginPart + L" " + serverPart + L" " + downloadPart + L" " + reportPart;
}

std::wstring ClientExecutablePath(const std::wstring& clientRoot) {
  return clientRoot + L"System\\VantorClient.exe";
}

bool IsRunAsAdmin() { return Platform::IsProcessElevated(); }
