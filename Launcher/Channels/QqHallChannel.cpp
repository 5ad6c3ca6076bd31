// The QQ game hall: its command line of comma-separated pairs, the hall
// connection at start-up, and the client's QQ login switches.
#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Launcher/Core/Reports.h"
#include "Launcher/Core/SecretMask.h"
#include "Platform/System/Text.h"

// Fields are written as they are read, so after a false result the login record may be partly
// filled. ID, Key and PROCPARA are required; ModelID and pfkey may be empty.
bool ParseTencentCmdLine(std::string_view cmdLine, int32_t channel, SChannelLogin& login) {
  if (cmdLine.empty()) return false;
  login.OpenId = GetTencentParam(cmdLine, "ID");
  if (login.OpenId.empty()) return false;
  login.OpenKey = GetTencentParam(cmdLine, "Key");
  if (login.OpenKey.empty()) return false;
  login.ProcPara = GetTencentParam(cmdLine, "PROCPARA");
  if (login.ProcPara.empty()) return false;
  login.ModelId = GetTencentParam(cmdLine, "ModelID");
  login.Pid = GetTencentParam(cmdLine, "PID");
  login.PfKey = GetTencentParam(cmdLine, "pfkey");
  if (login.Pid.empty()) {
    // The channel number stands in for a missing PID, so Pid is never empty after success and the
    // client gets the real channel.
    login.Pid = std::to_string(channel);
    return true;
  }
  // With channel 3, a PID of "3" is accepted and "7" is refused, though all fields are already
  // stored by then.
  return LeadingNumber(login.Pid) == channel;
}

bool Tencent_GetCmdParmFromString(const std::string& cmdLine, int32_t channel, SChannelLogin& login,
                                  ILauncherHost& host) {
  const std::string masked = MaskSecrets(cmdLine);
  LOG_INFO("获取到命令行参数为：%s", masked.c_str());
  if (ParseTencentCmdLine(cmdLine, channel, login)) return true;
  std::wstring wideMasked = Platform::AnsiToWideOrEmpty(masked);
  LOG_ERROR_W(L"无效的启动参数（cmdline=%ls）", wideMasked.c_str());
  // The status line shows the masked form too: it is on screen and in screenshots.
  host.SetStatusText(L"无效的启动参数（cmdline=" + wideMasked + L"）");
  // The status text is set before the close command runs; the false result then stops the rest of
  // the start-up.
  host.CloseLauncher();
  return false;
}

// The order matters: the hall is contacted only with a valid command line, and the launch is
// reported only after the hall has connected. The report needs the OpenId that the first step
// stores.
bool QqHallStartup(const SChannelStartupStep& step) {
  if (!Tencent_GetCmdParmFromString(std::string(step.commandLine), step.cfg.Channel, step.login, step.host))
    return false;
  if (!step.host.ConnectHall()) return false;
  step.reports.Tencent_ReportLauncher(step.login.OpenId);
  return true;
}

std::vector<std::wstring> QqHallArguments(const SChannelLogin& l, int64_t serialNumber) {
  CClientArguments a;
  a.Ansi(L"-OPENID", l.OpenId).Ansi(L"-OPENKEY", l.OpenKey).Ansi(L"-PROCPARA", l.ProcPara);
  // These three are the values the parser does not insist on, hence the IfSet form; the required
  // ones above use the plain form.
  a.AnsiIfSet(L"-MODELID", l.ModelId).AnsiIfSet(L"-PID", l.Pid).AnsiIfSet(L"-PFKEY", l.PfKey);
  return a.Wide(L"-SN", std::to_wstring(serialNumber)).Take();
}
