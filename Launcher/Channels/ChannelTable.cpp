// The channel table and its one lookup.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/SecretMask.h"

namespace {

constexpr int32_t kAny = kAnyChannelValue;

// Channels without login values of their own: the page's notice only starts
// the client.
void NoWebLoginValues(std::string_view, SChannelLogin&) {}

constexpr uint32_t kSiteLinks = LINK_FORUM | LINK_RECHARGE | LINK_SERVICE | LINK_HOMEPAGE;

// One row per channel; a field left out keeps the default of
// SChannelDescriptor (nothing hidden, both logos, help opens Forum, no step).
// The catch-all rows come last: the lookup takes the first row that matches.
std::vector<SChannelDescriptor> MakeTable() {
  return {
      {.platform = PLATFORM_QQ_HALL,  // any channel: the command line's PID must name it
       .name = "QQ game hall",
       .hiddenLinks = kSiteLinks,
       .firstRunLock = true,
       .autoStartOnFirstRun = true,
       .startCommand = EStartCommand::AskHall,
       .startup = QqHallStartup,
       .clientArguments = QqHallArguments},
      {.platform = PLATFORM_CHANNEL,
       .channel = 0,
       .name = "channel 0",
       .loginPage = ELoginPage::AtStart,
       .registerSkin = true,
       .logos = ELogos::PlatformShiftedLeft,
       .helpLink = &SLauncherConfig::QQ,
       .takeWebLogin = NoWebLoginValues},
      {.platform = PLATFORM_CHANNEL, .channel = 1, .name = "channel 1", .takeWebLogin = NoWebLoginValues},
      {.platform = PLATFORM_CHANNEL,
       .channel = CHANNEL_LENOVO,
       .name = "Lenovo game box",
       .loginPage = ELoginPage::WhenReadyWithoutCommandLine,
       .hiddenLinks = kSiteLinks | LINK_HELP,
       .startCommand = EStartCommand::StartClientWithoutCommandLine,
       .startup = LenovoStartup,
       .takeWebLogin = LenovoWebLogin,
       .clientArguments = LenovoArguments},
      {.platform = PLATFORM_CHANNEL,
       .channel = CHANNEL_360,
       .name = "360 game platform",
       .hiddenLinks = kSiteLinks,
       .helpLink = &SLauncherConfig::Service,
       .firstRunLock = true,
       .autoStartOnFirstRun = true,
       .eventReports360 = true,
       .afterClose = ReopenPlatform360,
       .adjustConfig = Config360,
       .startup = Startup360,
       .takeWebLogin = NoWebLoginValues,
       .clientArguments = Arguments360},
      {.platform = PLATFORM_CHANNEL,
       .channel = CHANNEL_WEB_ACCOUNT,
       .name = "web account",
       .loginPage = ELoginPage::WhenReady,
       .takeWebLogin = WebAccountWebLogin,
       .clientArguments = WebAccountArguments},
      {.platform = PLATFORM_CHANNEL,
       .channel = CHANNEL_NETBAR,
       .name = "net bar",
       .loginPage = ELoginPage::WhenReady,
       .hiddenLinks = LINK_HELP,
       .adjustConfig = NetbarConfig,
       .takeWebLogin = NetbarWebLogin,
       .clientArguments = NetbarArguments},
      {.platform = PLATFORM_CHANNEL,
       .channel = CHANNEL_TOKEN,
       .name = "token platform",
       .loginPage = ELoginPage::WhenReady,
       .hiddenLinks = LINK_RECHARGE,
       .adjustConfig = TokenConfig,
       .startup = TokenStartup,
       .takeWebLogin = TokenWebLogin,
       .clientArguments = TokenArguments},
      {.platform = PLATFORM_CHANNEL,
       .name = "other channel",
       .loginPage = ELoginPage::AtStart,
       .logos = ELogos::PlatformShiftedLeft,
       .takeWebLogin = NoWebLoginValues},
      {.name = "other platform", .loginPage = ELoginPage::AtStart, .logos = ELogos::None},
  };
}

bool Matches(const SChannelDescriptor& row, int32_t platform, int32_t channel) {
  return (row.platform == kAny || row.platform == platform) && (row.channel == kAny || row.channel == channel);
}

// The test row (CTestChannelRow); atomic so that a lookup on another thread
// of a test never reads it torn.
std::atomic<const SChannelDescriptor*> g_testRow{nullptr};

}  // namespace

const std::vector<SChannelDescriptor>& ChannelTable() {
  static const std::vector<SChannelDescriptor> table = MakeTable();
  return table;
}

const SChannelDescriptor& FindChannel(int32_t platform, int32_t channel) {
  if (const SChannelDescriptor* test = g_testRow.load(); test && Matches(*test, platform, channel)) return *test;
  for (const SChannelDescriptor& row : ChannelTable())
    if (Matches(row, platform, channel)) return row;
  return ChannelTable().back();  // unreachable: the last row matches everything
}

bool UsesWebLoginLayout(const SChannelDescriptor& channel, bool commandLinePresent) {
  return channel.loginPage == ELoginPage::WhenReady ||
         (channel.loginPage == ELoginPage::WhenReadyWithoutCommandLine && !commandLinePresent);
}

bool UsesLargeLoginArea(const SChannelDescriptor& channel) {
  return channel.loginPage == ELoginPage::WhenReady || channel.loginPage == ELoginPage::WhenReadyWithoutCommandLine;
}

void ApplyWebLogin(std::string_view loginText, int32_t platform, int32_t channel, SChannelLogin& login) {
  if (auto take = FindChannel(platform, channel).takeWebLogin) take(loginText, login);
}

bool OnLoginSuccessFromWeb(const std::string& loginText, int32_t platform, int32_t channel,
                           SChannelLogin& login) {
  LOG_INFO("web回传登陆参数（loginInfo=%s）", MaskSecrets(DecodeWebText(loginText)).c_str());
  auto take = FindChannel(platform, channel).takeWebLogin;
  if (!take) return false;
  take(loginText, login);
  return true;
}

CTestChannelRow::CTestChannelRow(const SChannelDescriptor& row) : row_(row) {
  // A second row would silently hide the first: a test fault, stopped here.
  if (g_testRow.exchange(&row_) != nullptr) {
    std::fputs("CTestChannelRow: one test channel row at a time\n", stderr);
    std::abort();
  }
}

CTestChannelRow::~CTestChannelRow() { g_testRow = nullptr; }
