// The Lenovo game box: a JSON command line and the user-information request,
// or, without a command line, the web login page.
#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Launcher/Core/JsonUtil.h"
#include "Launcher/Core/SecretMask.h"
#include "Launcher/Core/UserInfoRequest.h"
#include "Platform/System/Text.h"

namespace {

const wchar_t* const kUserInfoFailed = L"获取用户信息失败";

}  // namespace

// The whole line is unescaped first and parsed second. The argument "{\"code\":0,\"st\":\"abc\"}"
// loses its backslashes, then its first and last characters, and {"code":0,"st":"abc"} is parsed,
// giving st = abc. The outer characters are cut without looking at what they are. `cleaned` is set
// on every outcome so that the caller can log it; `st` is written only on Ok.
ELenovoCmdLine ParseLenovoCmdLine(std::string_view cmdLine, std::string& cleaned, std::string& st) {
  cleaned.clear();
  for (char c : cmdLine)
    if (c != '\\') cleaned += c;
  // The outer pair of quotes goes too; the failure texts log what is parsed.
  if (cleaned.size() >= 2)
    cleaned = cleaned.substr(1, cleaned.size() - 2);
  else
    cleaned.clear();
  Json::Value root;
  if (!ParseJsonObject(cleaned, root)) return ELenovoCmdLine::NotJson;
  const Json::Value& code = root["code"];
  if (!IsJsonIntegerEqual(code, 0)) return ELenovoCmdLine::BadCode;
  // A missing "st" reads as a JSON null, which is no string, so it ends here as BadSt too.
  if (!root["st"].isString()) return ELenovoCmdLine::BadSt;
  st = root["st"].asString();
  return ELenovoCmdLine::Ok;
}

// For example "host/info?a=1" with st "T" gives url "host/info" and body "a=1&token=T". The
// question mark itself goes into neither part.
void BuildLenovoRequest(std::string_view fetchUserInfoURL, std::string_view st, std::string& url,
                        std::string& body) {
  size_t q = fetchUserInfoURL.find('?');
  if (q == std::string_view::npos) {
    url.clear();
    body = std::string(fetchUserInfoURL);
  } else {
    url = std::string(fetchUserInfoURL.substr(0, q));
    body = std::string(fetchUserInfoURL.substr(q + 1));
  }
  body += "&token=";
  body += st;
}

// Three steps, each needing the one before: parse the command line, build the request from its st,
// start it. The player's values are not in the login record when this returns; a true result means
// only that the request was started.
bool GetUserInfo_Lenovo_GameBox(const std::string& cmdLine, const SLauncherConfig& cfg,
                                CUserInfoRequest& request, int32_t& userInfoReady, ILauncherHost& host) {
  std::string cleaned, st;
  ELenovoCmdLine parsed = ParseLenovoCmdLine(cmdLine, cleaned, st);
  // Only this masked copy may reach the log, since the command line carries the player's login.
  const std::string masked = MaskSecrets(cleaned);
  const char* failure = nullptr;
  // Picks the log text for each failure; Ok leaves `failure` null. A new text needs exactly one
  // %s, because the single WriteLog call below formats whichever was picked with `masked`.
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
    WriteLog(VANTOR_LOG_SITE(ELogType::Error), LOG_CODE_ERROR, failure, masked.c_str());
    return false;
  }
  SReportRequest lenovo;
  BuildLenovoRequest(Platform::WideToAnsiOrEmpty(cfg.FetchUserInfoURL), st, lenovo.Url, lenovo.Body);
  if (!request.Start(lenovo, userInfoReady)) {
    host.SetStatusText(kUserInfoFailed);
    LOG_ERROR("获取联想游戏中心用户信息失败：无法启动请求线程");
    return false;
  }
  return true;
}

bool LenovoStartup(const SChannelStartupStep& step) {
  // Returning true lets the start-up go on without a request. The channel's row shows the web page
  // in just this case, and LenovoWebLogin then fills the login record.
  if (step.commandLine.empty()) return true;  // the player logs in on the web page
  if (!GetUserInfo_Lenovo_GameBox(std::string(step.commandLine), step.cfg, step.userInfo, step.userInfoReady,
                                  step.host))
    return false;
  // Reached only once the request has started, so there is always a request to poll.
  step.host.WatchUserInfoRequest();
  return true;
}

// Only the user name is web-decoded; the other values are stored as the page sent them.
void LenovoWebLogin(std::string_view loginText, SChannelLogin& login) {
  auto get = [&](const char* name) { return GetCmdParam(loginText, name, "=", "&"); };
  login.UserName = DecodeWebText(get("username"));
  login.LoginTime = get("time");
  login.Fcm = get("fcm");
  login.Uid = get("uid");
  login.Token = get("token");
  login.Sign = get("sign");
}

// The serial number is part of the common step signature and is not used here.
std::vector<std::wstring> LenovoArguments(const SChannelLogin& l, int64_t) {
  CClientArguments a;
  a.Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm).Ansi(L"-UID", l.Uid).Ansi(L"-TM", l.LoginTime);
  return a.Ansi(L"-TK", l.Token).Ansi(L"-SIGN", l.Sign).Take();
}
