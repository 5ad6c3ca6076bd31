#pragma once
// What each channel platform changes in the launcher, in one place: a row of
// facts (how the player logs in, which links and logos show, what the first
// run and closing do) and the channel's own steps (configuration, start-up,
// the web login page's values, the client's login arguments). Everything
// that differs between channels asks FindChannel; nothing else compares
// platform or channel numbers.
//
// The rows live in ChannelTable.cpp, the steps in one file per family
// (ChannelFamilies.h). Lookups and the steps run on the main thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/Core/LauncherHost.h"

class CReportCenter;
class CUserInfoRequest;
class CWinIniFile;

// A row's platform or channel that matches every value.
constexpr int32_t kAnyChannelValue = INT32_MIN;

// The embedded web login page.
enum class ELoginPage {
  None,       // never shown
  AtStart,    // shown when the dialog starts, in the small page area
  WhenReady,  // the whole start screen: web-login layout, shown once the client is current
  // WhenReady, but not while the platform passed its login on the command line
  WhenReadyWithoutCommandLine,
};

// The link buttons a channel hides (a set of these bits).
enum ELinkButton : uint32_t {
  LINK_FORUM = 1u << 0,
  LINK_RECHARGE = 1u << 1,
  LINK_SERVICE = 1u << 2,
  LINK_HOMEPAGE = 1u << 3,
  LINK_HELP = 1u << 4,
};

enum class ELogos {
  PlatformAndChannel,   // both logos
  PlatformShiftedLeft,  // no channel logo; platform logo, game logo and promotion move into its place
  None,
};

// What the start command does.
enum class EStartCommand {
  StartClient,
  AskHall,  // the hall grants a connection first, then the client starts
  // StartClient, but nothing while the platform passed its login on the
  // command line (it starts the client itself)
  StartClientWithoutCommandLine,
};

// The run's side of a channel's start-up step.
class IChannelStartupHost : public ILauncherHost {
 public:
  // Connects to the QQ game hall; false (status shown) when it cannot.
  virtual bool ConnectHall() = 0;
  // Polls the user-information request just started until it ends.
  virtual void WatchUserInfoRequest() = 0;
};

// What a channel's configuration step may read and change (InitCfg, once
// Platform and Channel are read).
struct SChannelConfigStep {
  SLauncherConfig& cfg;
  SChannelLogin& login;
  const CWinIniFile& ini;
  std::string_view commandLine;
};

// What a channel's start-up step is given (the run's start-up, before the
// server query).
struct SChannelStartupStep {
  std::string_view commandLine;
  const SLauncherConfig& cfg;
  SChannelLogin& login;
  CReportCenter& reports;
  CUserInfoRequest& userInfo;
  int32_t& userInfoReady;
  IChannelStartupHost& host;
};

struct SChannelDescriptor {
  int32_t platform = kAnyChannelValue;
  int32_t channel = kAnyChannelValue;
  const char* name = "";
  ELoginPage loginPage = ELoginPage::None;
  // The forum button shows the register images and the help button the
  // join-QQ ones.
  bool registerSkin = false;
  uint32_t hiddenLinks = 0;  // ELinkButton bits
  ELogos logos = ELogos::PlatformAndChannel;
  // The address the help button opens.
  std::string SLauncherConfig::*helpLink = &SLauncherConfig::Forum;
  // The user key decides the first run; on it minimize and close are hidden
  // and the quit command does nothing.
  bool firstRunLock = false;
  // On the first run the start command runs by itself once the client is ready.
  bool autoStartOnFirstRun = false;
  EStartCommand startCommand = EStartCommand::StartClient;
  // Sends the 360 platform's event reports (ReportURL_360).
  bool eventReports360 = false;

  // The steps; a null one does nothing.
  // After the dialog has closed on the quit command.
  void (*afterClose)() = nullptr;
  void (*adjustConfig)(const SChannelConfigStep& step) = nullptr;
  // False stops the dialog's start-up (nothing further runs).
  bool (*startup)(const SChannelStartupStep& step) = nullptr;
  // The web login page's values into the login record; then the client
  // starts. Null: the page's notice is only logged.
  void (*takeWebLogin)(std::string_view loginText, SChannelLogin& login) = nullptr;
  // The login part of the client's command line, one argument each.
  std::vector<std::wstring> (*clientArguments)(const SChannelLogin& login, int64_t serialNumber) = nullptr;
};

// The row of `platform`/`channel`. Unknown numbers get the table's catch-all
// rows: another channel of platform 1 has no login of its own and shows the
// login page at start; another platform has no channel handling at all.
const SChannelDescriptor& FindChannel(int32_t platform, int32_t channel);
// The table's rows in lookup order (the last one matches everything).
const std::vector<SChannelDescriptor>& ChannelTable();

// Whether the dialog takes the web-login layout for this run.
bool UsesWebLoginLayout(const SChannelDescriptor& channel, bool commandLinePresent);
// Whether the web login page fills the larger area of the login dialog.
bool UsesLargeLoginArea(const SChannelDescriptor& channel);

// The web login page's values for the platform and channel (nothing when
// the channel takes none).
void ApplyWebLogin(std::string_view loginText, int32_t platform, int32_t channel, SChannelLogin& login);
// The web login page's notice: logs it (masked) and takes the channel's
// values. True when the client is to be started now.
bool OnLoginSuccessFromWeb(const std::string& loginText, int32_t platform, int32_t channel,
                           SChannelLogin& login);

// For tests only: while it lives, a copy of `row` is found before the
// table's rows (its platform and channel must be set). One at a time; make
// and drop it on the thread that looks channels up, while nothing else does.
class CTestChannelRow {
 public:
  explicit CTestChannelRow(const SChannelDescriptor& row);
  ~CTestChannelRow();
  CTestChannelRow(const CTestChannelRow&) = delete;
  CTestChannelRow& operator=(const CTestChannelRow&) = delete;

 private:
  const SChannelDescriptor row_;
};
