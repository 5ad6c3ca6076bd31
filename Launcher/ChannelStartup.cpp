/*
 * Runs the login step of each channel: the raw text goes to the parsers of ChannelParams, and the
 * outcome is logged and, for some failures, shown through the host. Command lines and login texts
 * pass through MaskSecrets before they reach a log or the status line. The Lenovo step goes
 * further and starts a request whose answer arrives later.
 */
#include "Launcher/ChannelStartup.h"

#include "CoreBase/Source/LogSystem.h"
#include "Launcher/LauncherConfig.h"
#include "Launcher/LauncherHost.h"
#include "Launcher/SecretMask.h"
#include "Launcher/UserInfoRequest.h"
#include "Platform/System/Text.h"

namespace {

const wchar_t* const kUserInfoFailed = L"获取用户信息失败";

}  // namespace

bool Tencent_GetCmdParmFromString(const std::string& cmdLine, int32_t channel, SChannelLogin& login,
                                  ILauncherHost& host) {
  const std::string masked = MaskSecrets(cmdLine);
  LOG_INFO("获取到命令行参数为：%s", masked.c_str());
  // The parser needs the unmasked line, since its values go into the login record.
  if (ParseTencentCmdLine(cmdLine, channel, login)) return true;
  std::wstring wideMasked = Platform::AnsiToWideOrEmpty(masked);
  LOG_ERROR_W(L"无效的启动参数（cmdline=%ls）", wideMasked.c_str());
  // The status line shows the masked form too: it is on screen and in screenshots.
  host.SetStatusText(L"无效的启动参数（cmdline=" + wideMasked + L"）");
  host.CloseLauncher();
  return false;
}

void ParseUserInfo_CLM360(const std::string& cmdLine, SChannelLogin& login) {
  ParseCmdLine360(cmdLine, login);
  LOG_INFO("360启动参数（%s）", MaskSecrets(cmdLine).c_str());
}

bool GetUserInfo_Lenovo_GameBox(const std::string& cmdLine, const SLauncherConfig& cfg,
                                CUserInfoRequest& request, int32_t& userInfoReady, ILauncherHost& host) {
  std::string cleaned, st;
  ELenovoCmdLine parsed = ParseLenovoCmdLine(cmdLine, cleaned, st);
  const std::string masked = MaskSecrets(cleaned);
  const char* failure = nullptr;
  switch (parsed) {
    case ELenovoCmdLine::NotJson:
      failure = "获取联想游戏中心用户的信息失败，无法将命令行参数转化为有效的json格式（CmdLine = %s）";
      break;
    case ELenovoCmdLine::BadCode:
      failure = "获取联想游戏中心用户的信息失败，命令行code参数无效（CmdLine = %s）";
      break;
    case ELenovoCmdLine::BadSt:
      failure = "获取联想游戏中心用户的信息失败，命令行st参数无效（CmdLine = %s）";
      break;
    case ELenovoCmdLine::Ok:
      break;
  }
  if (failure) {
    host.SetStatusText(kUserInfoFailed);
    // The format is chosen at run time, so each failure text must hold exactly one %s for the
    // masked line.
    WriteLog(VANTOR_LOG_SITE(ELogType::Error), LOG_CODE_ERROR, failure, masked.c_str());
    return false;
  }
  SReportRequest lenovo;
  BuildLenovoRequest(Platform::WideToAnsiOrEmpty(cfg.FetchUserInfoURL), st, lenovo.Url, lenovo.Body);
  // True from this function means only that the request is under way; the user's data is not there
  // yet.
  if (!request.Start(lenovo, userInfoReady)) {
    host.SetStatusText(kUserInfoFailed);
    LOG_ERROR("获取联想游戏中心用户信息失败：无法启动请求线程");
    return false;
  }
  return true;
}

bool OnLoginSuccessFromWeb(const std::string& loginText, int32_t platform, int32_t channel,
                           SChannelLogin& login) {
  LOG_INFO("web回传登陆参数（loginInfo=%s）", MaskSecrets(DecodeWebText(loginText)).c_str());
  if (platform != PLATFORM_CHANNEL) return false;
  // The text is passed on undecoded: decoding it first would turn a "%26" inside a value into a
  // separator and cut the value short.
  ApplyWebLogin(loginText, platform, channel, login);
  return true;
}
