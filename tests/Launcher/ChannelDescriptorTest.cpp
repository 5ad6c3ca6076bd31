// The channel table: each channel's facts and steps pinned, unknown numbers
// falling to the catch-all rows, and a channel added by a test row alone.
#include <gtest/gtest.h>

#include <string>

#include "Launcher/Channels/ChannelDescriptor.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Platform/System/Text.h"

namespace {

using Steps = SChannelDescriptor;

struct SRowCase {
  int32_t platform, channel;
  const char* name;
  ELoginPage loginPage;
  bool registerSkin;
  uint32_t hiddenLinks;
  ELogos logos;
  std::string SLauncherConfig::*helpLink;
  bool firstRunLock, autoStart;
  EStartCommand startCommand;
  bool eventReports360;
  decltype(Steps::afterClose) afterClose;
  decltype(Steps::adjustConfig) adjustConfig;
  decltype(Steps::startup) startup;
  decltype(Steps::takeWebLogin) takeWebLogin;  // compared for presence: generic rows share a no-op
  decltype(Steps::clientArguments) clientArguments;
};

constexpr uint32_t kSite = LINK_FORUM | LINK_RECHARGE | LINK_SERVICE | LINK_HOMEPAGE;
constexpr auto kNone = ELoginPage::None;
constexpr auto kAtStart = ELoginPage::AtStart;
constexpr auto kWhenReady = ELoginPage::WhenReady;
constexpr auto kBoth = ELogos::PlatformAndChannel;
constexpr auto kShifted = ELogos::PlatformShiftedLeft;
constexpr auto kStart = EStartCommand::StartClient;
// Marks a row whose page notice starts the client without values of its own.
void AnyWebLogin(std::string_view, SChannelLogin&) {}

const SRowCase kRows[] = {
    {0, 0, "QQ game hall", kNone, false, kSite, kBoth, &SLauncherConfig::Forum, true, true, EStartCommand::AskHall,
     false, nullptr, nullptr, QqHallStartup, nullptr, QqHallArguments},
    {0, 5, "QQ game hall", kNone, false, kSite, kBoth, &SLauncherConfig::Forum, true, true, EStartCommand::AskHall,
     false, nullptr, nullptr, QqHallStartup, nullptr, QqHallArguments},
    {1, 0, "channel 0", kAtStart, true, 0, kShifted, &SLauncherConfig::QQ, false, false, kStart, false, nullptr,
     nullptr, nullptr, AnyWebLogin, nullptr},
    {1, 1, "channel 1", kNone, false, 0, kBoth, &SLauncherConfig::Forum, false, false, kStart, false, nullptr,
     nullptr, nullptr, AnyWebLogin, nullptr},
    {1, 2, "Lenovo game box", ELoginPage::WhenReadyWithoutCommandLine, false, kSite | LINK_HELP, kBoth,
     &SLauncherConfig::Forum, false, false, EStartCommand::StartClientWithoutCommandLine, false, nullptr, nullptr,
     LenovoStartup, LenovoWebLogin, LenovoArguments},
    {1, 3, "360 game platform", kNone, false, kSite, kBoth, &SLauncherConfig::Service, true, true, kStart, true,
     ReopenPlatform360, Config360, Startup360, AnyWebLogin, Arguments360},
    {1, 4, "web account", kWhenReady, false, 0, kBoth, &SLauncherConfig::Forum, false, false, kStart, false, nullptr,
     nullptr, nullptr, WebAccountWebLogin, WebAccountArguments},
    {1, 5, "net bar", kWhenReady, false, LINK_HELP, kBoth, &SLauncherConfig::Forum, false, false, kStart, false,
     nullptr, NetbarConfig, nullptr, NetbarWebLogin, NetbarArguments},
    {1, 6, "token platform", kWhenReady, false, LINK_RECHARGE, kBoth, &SLauncherConfig::Forum, false, false, kStart,
     false, nullptr, TokenConfig, TokenStartup, TokenWebLogin, TokenArguments},
    {1, 7, "other channel", kAtStart, false, 0, kShifted, &SLauncherConfig::Forum, false, false, kStart, false,
     nullptr, nullptr, nullptr, AnyWebLogin, nullptr},
    {1, -1, "other channel", kAtStart, false, 0, kShifted, &SLauncherConfig::Forum, false, false, kStart, false,
     nullptr, nullptr, nullptr, AnyWebLogin, nullptr},
    {2, 3, "other platform", kAtStart, false, 0, ELogos::None, &SLauncherConfig::Forum, false, false, kStart, false,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {-1, -1, "other platform", kAtStart, false, 0, ELogos::None, &SLauncherConfig::Forum, false, false, kStart, false,
     nullptr, nullptr, nullptr, nullptr, nullptr},
};

TEST(ChannelTable, EachChannelsFactsAndSteps) {
  for (const SRowCase& c : kRows) {
    SCOPED_TRACE("platform " + std::to_string(c.platform) + " channel " + std::to_string(c.channel));
    const SChannelDescriptor& row = FindChannel(c.platform, c.channel);
    EXPECT_STREQ(row.name, c.name);
    EXPECT_EQ(row.loginPage, c.loginPage);
    EXPECT_EQ(row.registerSkin, c.registerSkin);
    EXPECT_EQ(row.hiddenLinks, c.hiddenLinks);
    EXPECT_EQ(row.logos, c.logos);
    EXPECT_TRUE(row.helpLink == c.helpLink);
    EXPECT_EQ(row.firstRunLock, c.firstRunLock);
    EXPECT_EQ(row.autoStartOnFirstRun, c.autoStart);
    EXPECT_EQ(row.startCommand, c.startCommand);
    EXPECT_EQ(row.eventReports360, c.eventReports360);
    EXPECT_EQ(row.afterClose, c.afterClose);
    EXPECT_EQ(row.adjustConfig, c.adjustConfig);
    EXPECT_EQ(row.startup, c.startup);
    if (c.takeWebLogin == AnyWebLogin)
      EXPECT_NE(row.takeWebLogin, nullptr);
    else
      EXPECT_EQ(row.takeWebLogin, c.takeWebLogin);
    EXPECT_EQ(row.clientArguments, c.clientArguments);
  }
}

TEST(ChannelTable, WebLoginLayoutAndPageArea) {
  const struct {
    int32_t platform, channel;
    bool commandLine, layout, largeArea;
  } cases[] = {
      {1, 2, false, true, true}, {1, 2, true, false, true},   {1, 4, true, true, true},
      {1, 5, false, true, true}, {1, 6, false, true, true},   {1, 0, false, false, false},
      {1, 3, false, false, false}, {0, 2, false, false, false}, {2, 4, false, false, false},
  };
  for (const auto& c : cases) {
    const SChannelDescriptor& row = FindChannel(c.platform, c.channel);
    EXPECT_EQ(UsesWebLoginLayout(row, c.commandLine), c.layout) << c.platform << "/" << c.channel << " " << c.commandLine;
    EXPECT_EQ(UsesLargeLoginArea(row), c.largeArea) << c.platform << "/" << c.channel;
  }
}

TEST(ChannelTable, TheLastRowCatchesEverything) {
  const SChannelDescriptor& last = ChannelTable().back();
  EXPECT_EQ(last.platform, kAnyChannelValue);
  EXPECT_EQ(last.channel, kAnyChannelValue);
  EXPECT_EQ(&FindChannel(INT32_MIN, INT32_MAX), &last);
}

// A channel of its own, made of one row: its configuration step, its web
// login values and its client arguments are reached through the lookup.
std::vector<std::wstring> TestArguments(const SChannelLogin& login, int64_t) {
  return CClientArguments().Ansi(L"-TESTER", login.UserName).Take();
}
void TestWebLogin(std::string_view text, SChannelLogin& login) { login.UserName = GetCmdParam(text, "who", "=", "&"); }
void TestConfig(const SChannelConfigStep& step) { step.cfg.Web += L"?from=test"; }  // see ConfigTest.cpp

SChannelDescriptor TestRow() {
  return {.platform = PLATFORM_CHANNEL,
          .channel = 77,
          .name = "test channel",
          .loginPage = ELoginPage::WhenReady,
          .hiddenLinks = LINK_SERVICE,
          .adjustConfig = TestConfig,
          .takeWebLogin = TestWebLogin,
          .clientArguments = TestArguments};
}

TEST(TestChannelRow, IsFoundThroughTheLookupWhileItLives) {
  EXPECT_STREQ(FindChannel(1, 77).name, "other channel");
  {
    CTestChannelRow registered(TestRow());
    EXPECT_STREQ(FindChannel(1, 77).name, "test channel");
    EXPECT_EQ(FindChannel(1, 77).hiddenLinks, LINK_SERVICE);
    EXPECT_STREQ(FindChannel(1, 76).name, "other channel");  // only its own numbers
    EXPECT_STREQ(FindChannel(1, 3).name, "360 game platform");
  }
  EXPECT_STREQ(FindChannel(1, 77).name, "other channel");
}

TEST(TestChannelRow, ItsWebLoginAndClientArgumentsAreUsed) {
  CTestChannelRow registered(TestRow());
  SChannelLogin login;
  EXPECT_TRUE(OnLoginSuccessFromWeb("who=ann&x=1", 1, 77, login));
  EXPECT_EQ(login.UserName, "ann");

  SClientLaunch launch;
  launch.Platform = 1;
  launch.Channel = 77;
  launch.Login = &login;
  launch.ServerIp = "10.0.0.1";
  launch.ServerPort = 80;
  EXPECT_EQ(BuildClientCommandLine(launch), L"-PF 1 -CH 77 -TESTER ann -GSIP 10.0.0.1 -GSPORT 80  ");
}

}  // namespace
