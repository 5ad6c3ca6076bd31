// The game client's command line for every platform and channel.
#include <gtest/gtest.h>

#include "Launcher/ClientCommandLine.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

namespace {

SChannelLogin FullLogin() {
  SChannelLogin l;
  l.OpenId = "oid";
  l.OpenKey = "okey";
  l.ProcPara = "pp";
  l.ModelId = "mid";
  l.Pid = "0";
  l.PfKey = "pfk";
  l.UserName = "user";
  l.Fcm = "1";
  l.Uid = "7";
  l.LoginTime = "1500000000";
  l.Token = "tok";
  l.Sign = "sig";
  l.AuthKey = "ak";
  l.ExtraInfo = "ex";
  l.AccountType = "vip";
  l.Expired = "vd";
  l.VipLevel = "3";
  l.BindMobile = "bm";
  return l;
}

TEST(BuildClientCommandLine, EveryPlatformAndChannel) {
  const SChannelLogin full = FullLogin();
  SChannelLogin qqBare = full;
  qqBare.ModelId.clear();
  qqBare.PfKey.clear();
  SChannelLogin withWin = full;
  withWin.WinId = "w1";
  const std::wstring server = L"-GSIP 10.0.0.1 -GSPORT 40000";
  const struct {
    int32_t platform, channel;
    const SChannelLogin* login;
    std::wstring login_part;
  } cases[] = {
      {0, 0, &full, L"-OPENID oid -OPENKEY okey -PROCPARA pp -MODELID mid -PID 0 -PFKEY pfk -SN 0"},
      {0, 3, &qqBare, L"-OPENID oid -OPENKEY okey -PROCPARA pp -PID 0 -SN 0"},
      {1, 2, &full, L"-USERNAME user -FCM 1 -UID 7 -TM 1500000000 -TK tok -SIGN sig"},
      {1, 3, &full, L"-USERNAME user -AUTH ak -EXTRA ex"},
      {1, 4, &full, L"-USERNAME user -FCM 1 -VIP vip -VD vd -TK tok -SIGN sig"},
      {1, 5, &full, L"-USERNAME user -FCM 1 -SIGN sig"},
      {1, 6, &full, L"-USERNAME user -FCM 1 -VIP 3 -BDMBL bm -SIGN sig -TK tok"},
      {1, 6, &withWin, L"-WINID w1 -USERNAME user -FCM 1 -VIP 3 -BDMBL bm -SIGN sig -TK tok"},
      {1, 0, &full, L""},
      {1, 1, &full, L""},
      {2, 3, &full, L""},
  };
  for (const auto& c : cases) {
    SClientLaunch launch;
    launch.Platform = c.platform;
    launch.Channel = c.channel;
    launch.Login = c.login;
    launch.ServerIp = "10.0.0.1";
    launch.ServerPort = 40000;
    std::wstring expected = L"-PF " + std::to_wstring(c.platform) + L" -CH " + std::to_wstring(c.channel) + L" " +
                            c.login_part + L" " + server + L"  ";
    EXPECT_EQ(BuildClientCommandLine(launch), expected) << c.platform << "/" << c.channel;
  }
}

TEST(BuildClientCommandLine, AValueWithABlankOrAQuoteStaysOneArgument) {
  SChannelLogin login = FullLogin();
  login.UserName = "a b -SIGN forged";
  login.Sign = "s\"ig";
  login.Fcm = "";  // empty values are written as they are
  SClientLaunch launch;
  launch.Platform = 1;
  launch.Channel = 5;
  launch.Login = &login;
  launch.ServerIp = "10.0.0.1 -GSPORT 1";
  launch.ServerPort = 80;
  const std::wstring line = BuildClientCommandLine(launch);
  EXPECT_EQ(line, L"-PF 1 -CH 5 -USERNAME \"a b -SIGN forged\" -FCM  -SIGN \"s\\\"ig\" "
                  L"-GSIP \"10.0.0.1 -GSPORT 1\" -GSPORT 80  ");
  // What the client reads: one argument each, and only one -SIGN switch.
  const std::vector<std::string> args = Platform::SplitCommandLine(Platform::WideToUtf8(line).value());
  EXPECT_EQ(args, (std::vector<std::string>{"-PF", "1", "-CH", "5", "-USERNAME", "a b -SIGN forged", "-FCM", "-SIGN",
                                            "s\"ig", "-GSIP", "10.0.0.1 -GSPORT 1", "-GSPORT", "80"}));
}

TEST(BuildClientCommandLine, DownloadAndReportParts) {
  SChannelLogin login = FullLogin();
  SClientLaunch launch;
  launch.Platform = 1;
  launch.Channel = 5;
  launch.Login = &login;
  launch.ServerIp = "h";
  launch.ServerPort = 65535;
  launch.HasDownloader = true;
  launch.DownloadURL = L"http://d/a.bin";
  launch.MeasuredRate = -1;
  EXPECT_EQ(BuildClientCommandLine(launch),
            L"-PF 1 -CH 5 -USERNAME user -FCM 1 -SIGN sig -GSIP h -GSPORT 65535 -HTTP http://d/a.bin -CDRATE -1  ");
  launch.HasDownloader = false;
  launch.ReportURL = L"http://r/?game=g&key=k";
  EXPECT_EQ(BuildClientCommandLine(launch),
            L"-PF 1 -CH 5 -USERNAME user -FCM 1 -SIGN sig -GSIP h -GSPORT 65535  -PRHTTP http://r/?game=g&key=k");
}

TEST(ClientExecutablePath, BelowTheClientRoot) {
  EXPECT_EQ(ClientExecutablePath(L"/x\\VantorClient\\"), L"/x\\VantorClient\\System\\VantorClient.exe");
}

}  // namespace
