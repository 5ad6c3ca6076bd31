// The main dialog on the Headless backend with a stepped clock: its layout
// per platform and channel, how it shows the run, the web pages and the
// hall; and the arithmetic of its display. The run alone is tested in
// LauncherRunTest.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/App/LauncherOptions.h"
#include "Launcher/App/LauncherWebDialogs.h"
#include "Launcher/App/MainDialogLayout.h"
#include "Launcher/App/NorvaneLauncherApp.h"
#include "Launcher/App/NorvaneLauncherDlg.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Platform/System/Text.h"
#include "Platform/Web/HeadlessWeb.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/Wnd.h"
#include "tests/Launcher/LauncherTestSupport.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/Wait.h"

namespace {

using namespace Platform;

// ---- the arithmetic of the display ----

TEST(MainDialogDisplay, EasedPercentFollowsTheQuarterCircle) {
  const std::pair<uint32_t, uint32_t> table[] = {{0, 0},   {1, 14},  {2, 19},  {5, 31},  {10, 43}, {25, 66},
                                                 {50, 86}, {75, 96}, {90, 99}, {99, 99}, {100, 100}};
  for (auto [raw, eased] : table) EXPECT_EQ(EasedPercent(raw), eased) << raw;
  EXPECT_EQ(RawUpdatePercent(50, 0, 100, false), 50u);
  EXPECT_EQ(RawUpdatePercent(40, 10, 100, false), 50u);
  EXPECT_EQ(RawUpdatePercent(40, 10, 100, true), 40u);
  EXPECT_EQ(RawUpdatePercent(5, 5, 0, false), 0u);
  // Bytes beyond 2 GiB do not overflow the sum.
  EXPECT_EQ(RawUpdatePercent(0xF0000000u, 0x20000000u, 0xFFFFFFFFu, false), 106u);
  EXPECT_EQ(RawUpdatePercent(3ull << 30, 0, 6ull << 30, false), 50u);  // a client past 4 GiB
}

TEST(MainDialogDisplay, LongTextsAreShortenedToFortyCharacters) {
  EXPECT_EQ(ShortenText(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(ShortenText(std::string(41, 'a')), std::string(37, 'a') + "...");
  EXPECT_EQ(ShortenText(""), "");
}

TEST(MainDialogDisplay, ScreenScalesGiveTheirLayoutFactors) {
  struct Row { double dpi; float scale, x, y; };
  const Row table[] = {{96, 1.0f, 1.0f, 1.0f}, {120, 1.25f, 1.07f, 1.01f}, {144, 1.5f, 1.0f, 1.03f},
                       {168, 1.75f, 1.05f, 0.99f}, {192, 2.0f, 1.0f, 1.0f}};
  for (const Row& row : table) {
    const float scale = DpiScaleFromDpi(row.dpi, row.dpi);
    EXPECT_EQ(scale, row.scale) << row.dpi;
    EXPECT_EQ(LayoutFactorX(scale), row.x) << row.dpi;
    EXPECT_EQ(LayoutFactorY(scale), row.y) << row.dpi;
  }
  EXPECT_EQ(DpiScaleFromDpi(120, 96), 1.0f);
  // (250, 100) at 1.25 moves to (trunc(250 / 1.25 * 1.07), trunc(100 / 1.25 * 1.01)).
  EXPECT_EQ(MoveForDpiPoint({250, 100}, 1.25f, 1.07f, 1.01f), (CPoint{214, 80}));
}

TEST(LauncherOptions, OwnOptionsAreTakenAndTheRestIsTheChannels) {
  SLauncherOptions o =
      ParseLauncherOptions({"--console", "ID=1,Key=2", "--start", "--folder", "/x", "--allow-other-owner", "a b"});
  EXPECT_TRUE(o.console);
  EXPECT_TRUE(o.autoStart);
  EXPECT_TRUE(o.allowOtherOwner);
  EXPECT_FALSE(ParseLauncherOptions({"--console"}).allowOtherOwner);
  EXPECT_EQ(o.folder, "/x");
  EXPECT_EQ(o.channelArgs, (std::vector<std::string>{"ID=1,Key=2", "a b"}));
  EXPECT_TRUE(o.error.empty());
  EXPECT_FALSE(ParseLauncherOptions({"--folder"}).error.empty());
  EXPECT_FALSE(ParseLauncherOptions({"--server", "id=1"}).error.empty());  // only with --console
  EXPECT_TRUE(ParseLauncherOptions({"--console", "--server", "id=1"}).error.empty());
  // --check is a console run of its own that starts nothing.
  const struct {
    std::vector<std::string> args;
    bool taken;
  } checks[] = {{{"--console", "--check"}, true}, {{"--check"}, false}, {{"--console", "--check", "--start"}, false}};
  for (const auto& c : checks) {
    const SLauncherOptions parsed = ParseLauncherOptions(c.args);
    EXPECT_EQ(parsed.error.empty(), c.taken) << c.args.size() << " " << parsed.error;
    EXPECT_TRUE(parsed.check);
  }
  // A bare --word that is not the launcher's is a typing error; a channel
  // platform's options carry their value after '='.
  const struct {
    std::vector<std::string> args;
    bool taken;
  } words[] = {{{"--console", "--chekc"}, false}, {{"--repair"}, false}, {{"--consle"}, false},
               {{"--winid=7", "--token=a"}, true}, {{"--", "-x", "uid:1"}, true}};
  for (const auto& c : words) {
    const SLauncherOptions parsed = ParseLauncherOptions(c.args);
    EXPECT_EQ(parsed.error.empty(), c.taken) << c.args.back() << " " << parsed.error;
    if (c.taken) {
      EXPECT_EQ(parsed.channelArgs, c.args);
    }
  }
}

// --limit-rate takes bytes per second with K and M; a malformed rate is a
// command-line error that names the option.
TEST(LauncherOptions, LimitRate) {
  const struct {
    std::vector<std::string> args;
    std::optional<uint64_t> rate;
    bool error;
  } cases[] = {
      {{"--console"}, std::nullopt, false},
      {{"--console", "--limit-rate", "500K"}, 512000, false},
      {{"--console", "--limit-rate", "0"}, 0, false},
      {{"--limit-rate", "2M", "ID=1"}, 2097152, false},
      {{"--console", "--limit-rate", "fast"}, std::nullopt, true},
      {{"--console", "--limit-rate", "5G"}, std::nullopt, true},
      {{"--console", "--limit-rate"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const SLauncherOptions o = ParseLauncherOptions(c.args);
    EXPECT_EQ(o.limitRate, c.rate);
    EXPECT_EQ(!o.error.empty(), c.error) << o.error;
    if (c.error) {
      EXPECT_NE(o.error.find("--limit-rate"), std::string::npos) << o.error;
    }
  }
}

// ---- the dialog ----

int64_t steppedNow = 0;
int64_t SteppedClock() { return steppedNow; }

class LauncherDialogTest : public ::testing::Test {
 protected:
  LauncherDialogTest() {
    InitWindowSystem(false);
    SetWindowClock(&SteppedClock);
    LauncherTest::InstallRuntimeModules();
  }
  ~LauncherDialogTest() override {
    dialog_.reset();
    SetWindowClock(nullptr);
  }

  std::string Services() const { return services_.Url(); }

  void Open(int platform, int channel, const std::string& downloadURL = {}, const std::string& commandLine = {},
            const std::string& moreSettings = {}) {
    folder_.WriteConfig(services_.Config(platform, channel, downloadURL, moreSettings));
    SLauncherStart start;
    start.commandLine = commandLine;
    Make(start);
    RunUntilIdle();
  }
  // The dialog of `start` in the test's launcher folder, created (its loop
  // not turned yet).
  void Make(SLauncherStart start) {
    start.exePath = folder_.ExePath().string();
    if (!start.webDialogs) start.webDialogs = &MakeLauncherWebDialogs;
    dialog_ = std::make_unique<CNorvaneLauncherDlg>(start);
    ASSERT_TRUE(dialog_->InitCfg());
    ASSERT_TRUE(dialog_->Create(IDD_NORVANELAUNCHER_DIALOG));
  }

  void Tick() {
    steppedNow += 100;
    RunUntilIdle();
  }
  // Ticks until `done` holds (workers such as the server query run on their own).
  bool TickUntil(const std::function<bool()>& done) {
    return TestSupport::WaitUntil([&] {
      Tick();
      return done();
    });
  }
  std::wstring Status() const { return dialog_->ControlText(IDC_STATUS); }
  // The downloader's error as a worker raises it: its message box waits on
  // that thread while the dialog runs on.
  void ErrorFromAWorker(const std::string& text) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      dialog_->Run().OnError(text);
      returned = true;
    });
    EXPECT_TRUE(TickUntil([&] { return returned.load(); }));
    worker.join();
  }

  TestSupport::IsolatedHome home_;
  LauncherTest::CLauncherFolder folder_;
  LauncherTest::CLauncherServices services_;
  std::unique_ptr<CNorvaneLauncherDlg> dialog_;
};

// The dialog shows the run: at every tick its start button is enabled as the
// run offers start, the server choice appears once the run is ready, and the
// labels and the status line are the run's.
TEST_F(LauncherDialogTest, TheDialogShowsTheRunTickByTick) {
  Open(1, 1);
  const CLauncherRun& run = dialog_->Run();
  EXPECT_FALSE(dialog_->IsControlEnabled(IDC_START));
  EXPECT_FALSE(dialog_->IsControlVisible(IDC_RESERVER));
  EXPECT_EQ(Status(), L"检测文件更新...");
  for (int i = 0; i < 4; ++i) {
    Tick();
    EXPECT_EQ(dialog_->IsControlEnabled(IDC_START), run.StartEnabled()) << i;
    EXPECT_EQ(dialog_->IsControlVisible(IDC_RESERVER), run.Ready()) << i;
  }
  EXPECT_TRUE(dialog_->IsControlEnabled(IDC_START));
  EXPECT_TRUE(dialog_->IsControlVisible(IDC_RESERVER));
  EXPECT_EQ(dialog_->ControlText(IDC_VERSION), L"");
  EXPECT_EQ(Status(), L"检测文件更新...");
  ASSERT_TRUE(TickUntil([&] { return dialog_->Server().ServerId == 7; }));
  EXPECT_EQ(dialog_->ControlText(IDC_SERVER_NAME), L"B");
}

// The window carries the launcher's icon from its initialisation on: a
// small and a big one, each a rounded plate (clear corners, opaque middle).
TEST_F(LauncherDialogTest, TheWindowCarriesTheLauncherIconSmallAndBig) {
  Open(1, 1);
  const std::vector<const Bitmap*> icons = Headless::Icons(*dialog_);
  ASSERT_EQ(icons.size(), 2u);
  EXPECT_EQ(icons[0]->Width(), 16);
  EXPECT_EQ(icons[1]->Width(), 48);
  for (const Bitmap* icon : icons) {
    const int middle = icon->Width() / 2;
    EXPECT_EQ(icon->Pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(icon->Pixel(middle, middle) >> 24, 0xFFu);
  }
}

// The progress bar, the percentage and the status line show the run's
// update; an error raised by a worker asks its message box on that thread
// while the dialog runs on.
TEST_F(LauncherDialogTest, TheDialogShowsTheUpdatesProgressAndItsErrors) {
  TestSupport::FaultServer archive;
  archive.SetDefault(TestSupport::Fault::Stall());  // the pass never gets past its header
  Open(1, 1, "http://127.0.0.1:" + std::to_string(archive.Port()) + "/client.vpk");
  ASSERT_TRUE(dialog_->Run().HasDownloader());
  ASSERT_TRUE(TickUntil([&] { return Status().empty(); }));

  dialog_->Run().OnDownloadProgress(50, 100, -1, 0);
  Tick();
  EXPECT_EQ(dialog_->ProgressPosition(), 86);
  EXPECT_EQ(dialog_->ControlText(IDC_PERCENT), L"86%");
  dialog_->Run().OnDownloadProgress(0, 0, -1, 0);
  Tick();
  EXPECT_EQ(dialog_->ProgressPosition(), 0);
  EXPECT_EQ(dialog_->ControlText(IDC_PERCENT), L"0%");

  ErrorFromAWorker("the range of file data/a.bin was refused by the server (416)");
  EXPECT_TRUE(dialog_->Run().UpdateFailed());
  EXPECT_EQ(Status(), L"the range of file data/a.bin was refused by the server (416)");  // whole
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_FALSE(dialog_->IsControlEnabled(IDC_START));
  archive.ReleaseStalls();
}

// A click on the progress bar pauses the update and a second one resumes it;
// the status line tells of the pause while it lasts.
TEST_F(LauncherDialogTest, AClickOnTheProgressBarPausesAndResumesTheUpdate) {
  TestSupport::FaultServer archive;
  archive.SetDefault(TestSupport::Fault::Stall());
  Open(1, 1, "http://127.0.0.1:" + std::to_string(archive.Port()) + "/client.vpk");
  ASSERT_TRUE(dialog_->Run().HasDownloader());
  ASSERT_TRUE(TickUntil([&] { return Status().empty(); }));
  const CRect bar = dialog_->ControlRect(IDC_PROGRESS);
  const int x = bar.left + bar.Width() / 2, y = bar.top + bar.Height() / 2;
  const auto click = [&] {
    Platform::Headless::MouseDown(*dialog_, x, y);
    Platform::Headless::MouseUp(*dialog_, x, y);
  };
  const std::wstring paused = L"下载已暂停，点击进度条继续";

  click();
  EXPECT_TRUE(dialog_->Run().DownloadPaused());
  Tick();
  EXPECT_EQ(Status(), paused);
  dialog_->Run().OnDownloadProgress(10, 100, -1, 0);  // bytes still arriving keep the text
  Tick();
  EXPECT_EQ(Status(), paused);

  click();
  EXPECT_FALSE(dialog_->Run().DownloadPaused());
  Tick();
  EXPECT_NE(Status(), paused);
  archive.ReleaseStalls();
}

struct SLayoutCase {
  int platform, channel;
  std::set<int> hidden;  // of the links, the help button and the logos
  bool webLogin;
};

TEST_F(LauncherDialogTest, LinksLogosAndTheWebLoginLayoutFollowThePlatformAndChannel) {
  const std::set<int> links = {IDC_FORUM, IDC_RECHARGE, IDC_SERVICE, IDC_HOMEPAGE};
  const SLayoutCase table[] = {
      {0, 1, links, false},
      {1, 1, {}, false},
      {1, 0, {IDC_CHANNEL_LOGO}, false},
      {1, 2, {IDC_FORUM, IDC_RECHARGE, IDC_SERVICE, IDC_HOMEPAGE, IDC_HELP}, true},
      {1, 3, links, false},
      {1, 4, {}, true},
      {1, 5, {IDC_HELP}, true},
      {1, 6, {IDC_RECHARGE}, true},
      {2, 0, {IDC_PLATFORM_LOGO, IDC_CHANNEL_LOGO}, false},
  };
  const int watched[] = {IDC_FORUM, IDC_RECHARGE, IDC_SERVICE, IDC_HOMEPAGE, IDC_HELP, IDC_PLATFORM_LOGO, IDC_CHANNEL_LOGO};
  for (const SLayoutCase& c : table) {
    SCOPED_TRACE("platform " + std::to_string(c.platform) + " channel " + std::to_string(c.channel));
    Open(c.platform, c.channel);
    for (int id : watched) EXPECT_EQ(dialog_->IsControlVisible(id), c.hidden.count(id) == 0) << id;
    EXPECT_EQ(dialog_->IsControlVisible(IDC_START), !c.webLogin);
    EXPECT_EQ(dialog_->IsControlVisible(IDC_WEB_LOADING), c.webLogin);
    if (c.webLogin) {
      const CRect anchor = dialog_->ControlRect(IDC_LAYOUT_ANCHOR);
      EXPECT_EQ(dialog_->ControlRect(IDC_CURRENT_SELECTION).TopLeft(), (CPoint{anchor.left, anchor.top + 4}));
      EXPECT_EQ(dialog_->ControlRect(IDC_REPAIR).TopLeft(), (CPoint{anchor.left + 620, anchor.top - 8}));
      EXPECT_EQ(dialog_->ControlText(IDC_HELP_PROMPT), L"");
    }
    dialog_.reset();
  }
}

TEST_F(LauncherDialogTest, ChannelZeroShiftsTheLogosLeft) {
  Open(1, 1);
  const CRect logo = dialog_->ControlRect(IDC_GAME_LOGO);
  dialog_.reset();
  Open(1, 0);
  EXPECT_EQ(dialog_->ControlRect(IDC_GAME_LOGO).left, logo.left - 60);
  EXPECT_EQ(dialog_->ControlRect(IDC_GAME_LOGO).top, logo.top);
}

// A channel added by a row alone: the dialog hides its links and logos,
// takes its login layout, runs its start-up step and what its closing does.
int g_testChannelStartedAs = 0;  // the channel its start-up step was given
int g_testChannelCloses = 0;

TEST_F(LauncherDialogTest, ATestChannelRowAloneShapesTheDialog) {
  g_testChannelStartedAs = g_testChannelCloses = 0;
  CTestChannelRow registered({.platform = 1,
                              .channel = 77,
                              .name = "test channel",
                              .loginPage = ELoginPage::WhenReady,
                              .hiddenLinks = LINK_RECHARGE | LINK_HELP,
                              .logos = ELogos::None,
                              .afterClose = [] { ++g_testChannelCloses; },
                              .startup = [](const SChannelStartupStep& step) {
                                g_testChannelStartedAs = step.cfg.Channel;
                                return true;
                              }});
  Open(1, 77);
  EXPECT_EQ(g_testChannelStartedAs, 77);
  for (int id : {IDC_RECHARGE, IDC_HELP, IDC_PLATFORM_LOGO, IDC_CHANNEL_LOGO, IDC_START})
    EXPECT_FALSE(dialog_->IsControlVisible(id)) << id;
  for (int id : {IDC_FORUM, IDC_SERVICE, IDC_HOMEPAGE, IDC_WEB_LOADING}) EXPECT_TRUE(dialog_->IsControlVisible(id)) << id;
  const CRect anchor = dialog_->ControlRect(IDC_LAYOUT_ANCHOR);
  EXPECT_EQ(dialog_->ControlRect(IDC_REPAIR).TopLeft(), (CPoint{anchor.left + 620, anchor.top - 8}));
  EXPECT_TRUE(TickUntil([&] { return dialog_->Run().DxPhase() == DX_PHASE_DONE; }));
  EXPECT_TRUE(dialog_->LoginDialogShown());
  EXPECT_EQ(g_testChannelCloses, 0);
  dialog_->OnCancel();
  EXPECT_EQ(g_testChannelCloses, 1);
}

TEST_F(LauncherDialogTest, NoServerMeansNoStartAndAServerPageSelectionIsTaken) {
  Open(1, 1);
  ASSERT_TRUE(TickUntil([&] { return dialog_->Run().DxPhase() == DX_PHASE_DONE && dialog_->Server().ServerId == 7; }));
  dialog_->OnServerSelected("id=3&name=Beta&ip=10.0.0.9&port=80");
  EXPECT_EQ(dialog_->Server().ServerId, 3);
  EXPECT_EQ(dialog_->Server().ServerPort, 80);
  EXPECT_EQ(dialog_->ControlText(IDC_SERVER_NAME), L"Beta");
  EXPECT_FALSE(dialog_->IsControlVisible(IDC_SELECT_SERVER_BG));
  dialog_->OnServerSelected("id=-1&name=Nobody");
  EXPECT_EQ(dialog_->Server().ServerId, 3);
}

// ---- the web page dialogs ----

// The test client as the client root's executable; it writes its arguments
// to `out`.
void InstallTestClient(const LauncherTest::CLauncherFolder& folder) {
  const std::filesystem::path exe = folder.ClientRoot() / "System/VantorClient.exe";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(LauncherTest::BinPath("launcher_test_client"), exe,
                             std::filesystem::copy_options::overwrite_existing);
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the main window looked like when its web page dialogs were made.
struct SWebDialogsMade {
  bool made = false;
  bool windowShown = false;    // the display shows the window...
  bool windowComposed = false; // ...with its composed image
};
SWebDialogsMade webDialogsMade;

std::unique_ptr<IWebDialogHost> WebDialogsSeeingTheWindow() {
  webDialogsMade.made = true;
  if (CNorvaneLauncherDlg* dialog = g_pLauncherDlg.load()) {
    webDialogsMade.windowShown = Headless::IsShown(*dialog);
    webDialogsMade.windowComposed = Headless::LastImage(*dialog) != nullptr;
  }
  return MakeLauncherWebDialogs();
}

// Nothing the first frame does not show comes before it: the window is
// created, composed and shown with no web page dialog and no run (no status,
// no timer, no request); once the display has shown the frame, the dialogs
// are made, and then the run starts. Channel 1 never shows its login page,
// so none is loaded (a page would start the web engine's processes).
TEST_F(LauncherDialogTest, TheWebPagesAndTheRunWaitForTheFirstFrame) {
  webDialogsMade = {};
  folder_.WriteConfig(services_.Config(1, 1, {},
                                       "Web=" + Services() + "/login.html\nSelectServerURL=" + Services() +
                                           "/servers.html\n"));
  SLauncherStart start;
  start.webDialogs = &WebDialogsSeeingTheWindow;
  Make(start);
  EXPECT_TRUE(Headless::IsShown(*dialog_));
  EXPECT_FALSE(webDialogsMade.made);
  EXPECT_EQ(dialog_->WebDialogs(), nullptr);
  EXPECT_EQ(dialog_->Run().Phase(), ERunPhase::Configuration);
  EXPECT_EQ(Status(), L"");

  RunUntilIdle();
  EXPECT_TRUE(webDialogsMade.made);
  EXPECT_TRUE(webDialogsMade.windowShown);
  EXPECT_TRUE(webDialogsMade.windowComposed);
  EXPECT_EQ(Status(), L"检测文件更新...");
  EXPECT_NE(dialog_->Run().Phase(), ERunPhase::Configuration);
  ASSERT_NE(dialog_->WebDialogs(), nullptr);
  ASSERT_NE(dialog_->WebDialogs()->LoginWindow(), nullptr);
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog_->WebDialogs()->LoginWindow()), std::vector<std::string>{});
  ASSERT_NE(dialog_->WebDialogs()->ServerWindow(), nullptr);
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog_->WebDialogs()->ServerWindow()), std::vector<std::string>{});
}

// A display that maps the window but never draws it (a desktop nobody looks
// at) holds the run back only for a while.
TEST_F(LauncherDialogTest, AWindowTheDisplayNeverDrawsStartsItsRunAfterAWhile) {
  folder_.WriteConfig(services_.Config(1, 1, {}));
  struct SHeld {
    SHeld() { Headless::HoldFirstFrames(true); }
    ~SHeld() { Headless::HoldFirstFrames(false); }
  } held;
  Make(SLauncherStart{});
  RunUntilIdle();
  EXPECT_TRUE(Headless::IsShown(*dialog_));
  EXPECT_EQ(dialog_->Run().Phase(), ERunPhase::Configuration);
  for (int i = 0; i < 20; ++i) Tick();  // 2 s: still waiting
  EXPECT_EQ(dialog_->Run().Phase(), ERunPhase::Configuration);
  EXPECT_EQ(Status(), L"");
  ASSERT_TRUE(TickUntil([&] { return dialog_->Run().Ready(); }));
}

// The first frame the window shows is its start layout: composed after the
// layout hid what the channel does not show (channel 0: the web panel and
// its loading cover over the start button), not before.
TEST_F(LauncherDialogTest, TheFirstFrameShowsTheStartLayout) {
  folder_.WriteConfig(services_.Config(1, 0, {}));
  Make(SLauncherStart{});
  ASSERT_TRUE(Headless::IsShown(*dialog_));
  const Bitmap* first = Headless::LastImage(*dialog_);
  ASSERT_NE(first, nullptr);
  const std::unique_ptr<Bitmap> shown = first->Clone();
  dialog_->UpdateView();  // the layout as it is now
  const Bitmap* now = Headless::LastImage(*dialog_);
  ASSERT_EQ(now->Width(), shown->Width());
  ASSERT_EQ(now->Height(), shown->Height());
  int differing = 0;
  for (int y = 0; y < now->Height(); ++y)
    differing += std::memcmp(now->Data() + static_cast<size_t>(y) * now->Stride(),
                             shown->Data() + static_cast<size_t>(y) * shown->Stride(),
                             static_cast<size_t>(now->Width()) * 4) != 0;
  EXPECT_EQ(differing, 0) << "rows of the first frame that the start layout changes";
}

TEST_F(LauncherDialogTest, TheServerPageChoosesTheServerAndEnterStartsOnlyWhenStartIsEnabled) {
  const std::filesystem::path out = folder_.Path() / "client-args.txt";
  TestSupport::ScopedEnv env{{"VANTOR_TEST_CLIENT_OUT", out.string()}};
  InstallTestClient(folder_);
  Open(1, 1, {}, {}, "SelectServerURL=" + Services() + "/servers.html\n");
  CWnd* page = dialog_->WebDialogs()->ServerWindow();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->IsWindowVisible());
  // Enter in the page before start is enabled: nothing.
  Headless::KeyPress(*page, VK_RETURN);
  RunUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(out));

  ASSERT_TRUE(TickUntil([&] { return dialog_->Run().DxPhase() == DX_PHASE_DONE && dialog_->Server().ServerId == 7; }));
  dialog_->SendMessage(WM_COMMAND, IDC_RESERVER, 0);
  EXPECT_TRUE(page->IsWindowVisible());
  EXPECT_TRUE(dialog_->IsControlVisible(IDC_SELECT_SERVER_BG));
  ASSERT_FALSE(HeadlessWeb::Navigations(*page).empty());
  EXPECT_EQ(HeadlessWeb::Navigations(*page).back(), Services() + "/servers.html?zoneid=-1&serverid=7");

  // A document of another host reaches nothing.
  EXPECT_FALSE(HeadlessWeb::CallExternal(*page, "http://127.0.0.2/x.html", "fnSelectGameServer", "id=9&name=X"));
  RunUntilIdle();
  EXPECT_EQ(dialog_->Server().ServerId, 7);

  EXPECT_TRUE(HeadlessWeb::CallExternal(*page, Services() + "/servers.html", "fnSelectGameServer",
                                        "id=3&name=B&ip=10.0.0.5&port=80"));
  RunUntilIdle();
  EXPECT_EQ(dialog_->Server().ServerId, 3);
  EXPECT_EQ(dialog_->Server().ServerIp, "10.0.0.5");
  EXPECT_EQ(dialog_->Server().ServerPort, 80);
  EXPECT_EQ(dialog_->ControlText(IDC_SERVER_NAME), L"B");
  EXPECT_FALSE(page->IsWindowVisible());
  EXPECT_FALSE(dialog_->IsControlVisible(IDC_SELECT_SERVER_BG));

  // Start is enabled now: Enter in the page starts the client with the server.
  Headless::KeyPress(*page, VK_RETURN);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadText(out).find("cwd") != std::string::npos; }));
  EXPECT_NE(ReadText(out).find("-GSIP\n10.0.0.5\n-GSPORT\n80\n"), std::string::npos) << ReadText(out);
  EXPECT_EQ(g_pLauncherDlg.load(), nullptr);
}

TEST_F(LauncherDialogTest, TheWebLoginPageStartsTheClientWithItsLoginValues) {
  const std::filesystem::path out = folder_.Path() / "client-args.txt";
  TestSupport::ScopedEnv env{{"VANTOR_TEST_CLIENT_OUT", out.string()}};
  InstallTestClient(folder_);
  Open(1, CHANNEL_LENOVO, {}, {}, "Web=" + Services() + "/login.html\n");
  CWnd* login = dialog_->WebDialogs()->LoginWindow();
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(HeadlessWeb::Navigations(*login), std::vector<std::string>{Services() + "/login.html"});
  EXPECT_FALSE(login->IsWindowVisible());
  ASSERT_TRUE(TickUntil([&] { return dialog_->Run().DxPhase() == DX_PHASE_DONE && dialog_->Server().ServerId == 7; }));
  EXPECT_TRUE(dialog_->LoginDialogShown());
  EXPECT_TRUE(login->IsWindowVisible());

  EXPECT_TRUE(HeadlessWeb::CallExternal(*login, Services() + "/login.html", "fnEnterGame",
                                        "username=a%20b&time=1500000000&fcm=1&uid=42&token=tok&sign=sig"));
  RunUntilIdle();
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadText(out).find("cwd") != std::string::npos; }));
  // The decoded name stays one argument.
  EXPECT_NE(ReadText(out).find("-USERNAME\na b\n-FCM\n1\n-UID\n42\n-TM\n1500000000\n-TK\ntok\n-SIGN\nsig\n"),
            std::string::npos)
      << ReadText(out);
  // The page calling again once the client runs: nothing is taken from it.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*login, Services() + "/login.html", "fnEnterGame", "username=other&uid=43"));
  EXPECT_EQ(dialog_->Login().UserName, "a b");
  EXPECT_EQ(dialog_->Login().Uid, "42");
}

// The web login channel with an update that runs until the test ends it
// (`archive` stalls), the server known: a start now would be of a
// half-updated client. Calls of the login page go through Login().
class LauncherWebLoginTest : public LauncherDialogTest {
 protected:
  void OpenDuringTheUpdate() {
    InstallTestClient(folder_);
    archive_.SetDefault(TestSupport::Fault::Stall());
    Open(1, CHANNEL_WEB_ACCOUNT, "http://127.0.0.1:" + std::to_string(archive_.Port()) + "/client.vpk", {},
         "Web=" + Services() + "/login.html\n");
    ASSERT_NE(dialog_->WebDialogs()->LoginWindow(), nullptr);
    ASSERT_TRUE(TickUntil([&] { return Status().empty() && dialog_->Server().ServerId == 7; }));
  }
  bool Login(const std::string& text) {
    return HeadlessWeb::CallExternal(*dialog_->WebDialogs()->LoginWindow(), Services() + "/login.html",
                                     "fnEnterGame", text);
  }
  ~LauncherWebLoginTest() override { archive_.ReleaseStalls(); }

  const std::filesystem::path out_ = folder_.Path() / "client-args.txt";
  TestSupport::ScopedEnv env_{{"VANTOR_TEST_CLIENT_OUT", out_.string()}};
  TestSupport::FaultServer archive_;
};

// The login page loads at start-up and may answer before the client is
// current: the login waits for the update and the runtime components, then
// starts the client once, with the first login's values.
TEST_F(LauncherWebLoginTest, ALoginBeforeTheClientIsCurrentWaitsForItAndStartsItOnce) {
  OpenDuringTheUpdate();
  EXPECT_TRUE(Login("uid=first&username=f&time=1&fcm=0"));
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(g_pLauncherDlg.load(), dialog_.get()) << "the client was started before it was current";
  EXPECT_EQ(dialog_->Run().DxPhase(), DX_PHASE_WAIT_UPDATE);
  EXPECT_EQ(dialog_->Login().UserName, "first");
  // A second login while the first waits: ignored, values and all.
  EXPECT_TRUE(Login("uid=second&username=s&time=2&fcm=1"));
  EXPECT_EQ(dialog_->Login().UserName, "first");

  dialog_->Run().OnDownloadFinished(true);  // the pass ends
  ASSERT_TRUE(TickUntil([&] { return g_pLauncherDlg.load() == nullptr; }));
  EXPECT_EQ(dialog_->Run().DxPhase(), DX_PHASE_DONE);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return ReadText(out_).find("cwd") != std::string::npos; }));
  EXPECT_NE(ReadText(out_).find("-USERNAME\nfirst\n"), std::string::npos) << ReadText(out_);
}

// A login that can no longer lead to a current client - the update failed
// while it waited, or before it came - is refused with the status text.
TEST_F(LauncherWebLoginTest, ALoginIsRefusedWhenTheUpdateFailed) {
  OpenDuringTheUpdate();
  EXPECT_TRUE(Login("uid=first&username=f"));
  Tick();
  ErrorFromAWorker("the archive changed on the server during the update");
  EXPECT_TRUE(TickUntil([&] { return Status() == L"客户端未能完成更新，无法进入游戏"; })) << Status();
  EXPECT_EQ(g_pLauncherDlg.load(), dialog_.get());

  // A login after the failure: refused at once, its values not taken.
  dialog_->Run().SetStatusText(L"");
  RunUntilIdle();
  EXPECT_TRUE(Login("uid=second&username=s"));
  RunUntilIdle();
  EXPECT_EQ(Status(), L"客户端未能完成更新，无法进入游戏");
  EXPECT_EQ(dialog_->Login().UserName, "first");
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(g_pLauncherDlg.load(), dialog_.get());
}

TEST_F(LauncherDialogTest, EscapeInAPageClosesTheLauncher) {
  Open(1, 1, {}, {}, "SelectServerURL=" + Services() + "/servers.html\n");
  ASSERT_TRUE(TickUntil([&] { return dialog_->Run().DxPhase() == DX_PHASE_DONE; }));
  dialog_->OnSelectServer();
  CWnd* page = dialog_->WebDialogs()->ServerWindow();
  ASSERT_NE(page, nullptr);
  Headless::KeyPress(*page, VK_ESCAPE);
  RunUntilIdle();
  EXPECT_EQ(g_pLauncherDlg.load(), nullptr);
  EXPECT_FALSE(dialog_->IsWindowVisible());
}

// ---- the game hall ----

class LauncherHallTest : public LauncherDialogTest {
 protected:
  LauncherHallTest() {
    InstallTestClient(folder_);
    hall_ = std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildOptions{
        .args = {LauncherTest::BinPath("vantor-hall"), "--accept", "room_0"}, .interactiveStdin = true});
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return Said("listening"); })) << hall_->StderrSoFar();
  }
  bool Said(const std::string& line) const { return hall_->StdoutSoFar().find(line) != std::string::npos; }
  void Tell(const std::string& command) { ASSERT_TRUE(hall_->WriteStdin(command + "\n")); }
  void OpenOnTheHall() {
    Open(PLATFORM_QQ_HALL, 0, {}, "ID=oid,Key=okey,PROCPARA=room_0");
    // The hall prints its event after it has answered the greeting.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return Said("connected room_0"); })) << hall_->StdoutSoFar();
    ASSERT_TRUE(TickUntil([&] { return dialog_->IsControlEnabled(IDC_START) && dialog_->Server().ServerId == 7; }));
  }

  const std::filesystem::path out_ = folder_.Path() / "client-args.txt";
  TestSupport::ScopedEnv env_{{"VANTOR_TEST_CLIENT_OUT", out_.string()}};
  std::unique_ptr<TestSupport::ChildProcess> hall_;
};

TEST_F(LauncherHallTest, TheHallShowsHidesRaisesRefusesAndGrantsTheClientItsConnection) {
  OpenOnTheHall();
  // The link buttons are the hall's own; both logos show.
  EXPECT_FALSE(dialog_->IsControlVisible(IDC_FORUM));
  EXPECT_TRUE(dialog_->IsControlVisible(IDC_CHANNEL_LOGO));

  Tell("show 0");
  EXPECT_TRUE(TickUntil([&] { return !dialog_->IsWindowVisible(); }));
  Tell("show 1");
  EXPECT_TRUE(TickUntil([&] { return dialog_->IsWindowVisible(); }));
  // An id the launcher does not know changes nothing; the topmost after it
  // shows that it was handled.
  const std::wstring status = Status();
  Tell("send 7 00000000");
  Tell("topmost");
  EXPECT_TRUE(TickUntil([&] { return Headless::IsTopmost(*dialog_); }));
  EXPECT_TRUE(dialog_->IsWindowVisible());
  EXPECT_EQ(Status(), status);

  Tell("auto-refuse");
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Said("auto refuse"); }));
  dialog_->OnStartCommand();
  EXPECT_TRUE(TickUntil([&] { return Status() == L"QQ大厅拒绝了launcher请求新的连接"; }));
  // The hall printed the request before it answered, but its output is read
  // on another thread: wait for it rather than assume it is in.
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return Said("received 11 0"); })) << hall_->StdoutSoFar();
  EXPECT_FALSE(std::filesystem::exists(out_));

  Tell("auto-grant room_1");
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Said("auto grant room_1"); }));
  dialog_->OnStartCommand();
  EXPECT_TRUE(TickUntil([&] { return ReadText(out_).find("cwd") != std::string::npos; })) << hall_->StdoutSoFar();
  EXPECT_NE(ReadText(out_).find("-PROCPARA\nroom_1\n"), std::string::npos) << ReadText(out_);
  EXPECT_EQ(g_pLauncherDlg.load(), nullptr);
}

TEST_F(LauncherHallTest, AGrantedNameIsCutAndAnOversizedMessageIsRefused) {
  OpenOnTheHall();
  // 65537 payload bytes: refused before it reaches the launcher; the
  // connection goes on.
  Tell("fill 3 65537 00");
  Tell("show 0");
  EXPECT_TRUE(TickUntil([&] { return !dialog_->IsWindowVisible(); }));
  // A connection name of 300 bytes is taken up to 127.
  Tell("grant " + std::string(300, 'n'));
  dialog_->OnStartCommand();
  EXPECT_TRUE(TickUntil([&] { return ReadText(out_).find("cwd") != std::string::npos; }));
  EXPECT_NE(ReadText(out_).find("-PROCPARA\n" + std::string(127, 'n') + "\n-PID"), std::string::npos) << ReadText(out_);
}

TEST_F(LauncherHallTest, ALostConnectionClosesTheLauncherAndNothingIsSentWithoutOne) {
  OpenOnTheHall();
  Tell("drop");
  EXPECT_TRUE(TickUntil([&] { return g_pLauncherDlg.load() == nullptr; }));
  EXPECT_FALSE(dialog_->IsWindowVisible());
  dialog_->OnStartCommand();
  RunUntilIdle();
  EXPECT_EQ(Status(), L"与大厅失去连接");
  EXPECT_FALSE(std::filesystem::exists(out_));
}

// Only the answer to the launcher's own request starts the client: a grant
// the hall sends unasked, or again after the start, changes nothing.
TEST_F(LauncherHallTest, OnlyAGrantTheLauncherAskedForStartsTheClientAndOnlyOnce) {
  OpenOnTheHall();
  Tell("send 11 726f6f6d5f3900");  // "room_9", unasked
  Tell("topmost");                 // handled after it
  EXPECT_TRUE(TickUntil([&] { return Headless::IsTopmost(*dialog_); }));
  EXPECT_EQ(dialog_->Login().ProcPara, "room_0");
  EXPECT_EQ(g_pLauncherDlg.load(), dialog_.get());

  Tell("auto-grant room_1");
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return Said("auto grant room_1"); }));
  dialog_->OnStartCommand();
  ASSERT_TRUE(TickUntil([&] { return g_pLauncherDlg.load() == nullptr; }));
  EXPECT_EQ(dialog_->Login().ProcPara, "room_1");
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return ReadText(out_).find("cwd") != std::string::npos; }));
  Tell("send 11 726f6f6d5f3900");
  Tell("show 0");
  EXPECT_TRUE(TickUntil([&] { return !dialog_->IsWindowVisible(); }));
  EXPECT_EQ(dialog_->Login().ProcPara, "room_1");
}

// Messages the GUI thread has not taken yet are bounded: a flood beyond the
// bound is dropped with one log line, and the connection goes on.
TEST_F(LauncherHallTest, AFloodOfHallMessagesIsBoundedAndDroppedWithOneLine) {
  folder_.WriteConfig("[ErrorLog]\nOutLogCondition=1\n");
  InitLogSystem(folder_.ExePath().string(), ReadLogSettings(folder_.ExePath().string()));
  struct SLogEnd {
    ~SLogEnd() { ReleaseLogSystem(); }
  } logEnd;
  OpenOnTheHall();
  const std::string dropped = "大厅消息积压已达" + std::to_string(kMaxQueuedHallMessages) + "条";
  auto droppedLines = [&] {
    const std::string log = folder_.LogText();
    size_t n = 0;
    for (size_t at = log.find(dropped); at != std::string::npos; at = log.find(dropped, at + 1)) ++n;
    return n;
  };
  // The GUI thread takes nothing until the next tick. Ten over the bound:
  // whichever of them arrive after that tick fit in again.
  const std::string flood = "flood " + std::to_string(kMaxQueuedHallMessages + 10) + " 7 00000000";
  Tell(flood);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return droppedLines() == 1; })) << hall_->StdoutSoFar();
  Tick();
  Tell("show 0");
  EXPECT_TRUE(TickUntil([&] { return !dialog_->IsWindowVisible(); }));
  // Once caught up, a new flood is a new run with its own line.
  Tell(flood);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return droppedLines() == 2; }));
  Tick();
  Tell("show 1");
  EXPECT_TRUE(TickUntil([&] { return dialog_->IsWindowVisible(); }));
}

}  // namespace
