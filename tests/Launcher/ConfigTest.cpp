// InitCfg on a temporary launcher folder and a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/Foundation/PathMng.h"
#include "CoreBase/Foundation/WinIniFile.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/Core/LauncherHost.h"
#include "Platform/System/Path.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"
#include "CoreBase/Net/HttpClient.h"
#include "tests/DX/DXTestSupport.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/TestCa.h"

namespace {

using Platform::RegistryHive;

// The dialog's side of InitCfg: what it was asked to show, and a background
// that loads when the image file is there.
class RecordingHost : public ILauncherHost {
 public:
  void SetStatusText(const std::wstring& text) override { status.push_back(text); }
  void ShowMessageBox(const std::wstring& text) override { messages.push_back(text); }
  void CloseLauncher() override { closed = true; }
  bool SetBackground(const std::wstring& path) override {
    backgrounds.push_back(path);
    return Platform::FileExists(Platform::WideToAnsiOrEmpty(path));
  }
  std::vector<std::wstring> status, messages, backgrounds;
  bool closed = false;
};

class InitCfgTest : public ::testing::Test {
 protected:
  InitCfgTest() {
    Platform::SetAnsiCharset("UTF-8");
    launcherDir_ = launcher_.MakeDir("launcher");
    launcher_.Write("launcher/OperatorTex/Launcher.png", "png");
  }
  ~InitCfgTest() override {
    Platform::SetAnsiCharset("");
    // InitCfg set the HTTP client's transport settings for the process.
    std::string why;
    Net::SetTransportSettings({}, why);
  }

  void WriteCfg(const std::string& text) { launcher_.Write("launcher/Launcher.cfg", text); }
  // With the platform's separator, as texts and the stored root show it.
  std::wstring ExeDir() const { return Platform::AnsiToWideOrEmpty(launcherDir_.string()) + L"/"; }

  bool Run(const std::string& commandLine = {}) {
    cfg_ = SLauncherConfig{};
    login_ = SChannelLogin{};
    SInitCfgContext ctx;
    ctx.commandLine = commandLine;
    ctx.exePath = (launcherDir_ / "VantorLauncher").string();
    ctx.pathMng = &pathMng_;
    ctx.host = &host_;
    return InitCfg(cfg_, login_, ctx);
  }
  std::optional<std::wstring> StoredRoot() const {
    return Platform::RegistryReadString(RegistryHive::CurrentUser, kUserInfoKey, "DownLoadPath");
  }

  TestSupport::IsolatedHome home_;
  TestSupport::TempDir launcher_;
  std::filesystem::path launcherDir_;
  CPathMng pathMng_;
  RecordingHost host_;
  SLauncherConfig cfg_;
  SChannelLogin login_;
};

TEST_F(InitCfgTest, ReadsEveryKey) {
  WriteCfg(
      "[WebURL]\nWebsite=w1\nRecharge=r1\nForum=f1\nService=s1\nQQ=q1\n"
      "[Launcher]\nWeb=http://web/\nQueryServerURL=http://q/\nSelectServerURL=http://s/\nDownloadURL=http://d/\n"
      "DXComponentsURL=http://dx/\nDXComponentsSHA256=ab12\nMaxDXArchiveMB=64\nFetchUserInfoURL=http://u/?a=1\nZoneID=12abc\nPlatform=1\nChannel=3\n"
      "[ProcessReport]\nReportURL=http://r/?game=g&key=k\nReportURL_360=http://360/?appKey=a\n"
      "QQReportURL=https://qq/webgame/report/\nQQAppID=1000000001\nQQSignKey=abcdefghijklmnopqrst\n");
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.ExeDir, ExeDir());
  EXPECT_EQ(cfg_.Website, "w1");
  EXPECT_EQ(cfg_.Recharge, "r1");
  EXPECT_EQ(cfg_.Forum, "f1");
  EXPECT_EQ(cfg_.Service, "s1");
  EXPECT_EQ(cfg_.QQ, "q1");
  EXPECT_EQ(cfg_.Web, L"http://web/");
  EXPECT_EQ(cfg_.QueryServerURL, "http://q/");
  EXPECT_EQ(cfg_.SelectServerURL, "http://s/");
  EXPECT_EQ(cfg_.DownloadURL, L"http://d/");
  EXPECT_EQ(cfg_.DXComponentsURL, L"http://dx/");
  EXPECT_EQ(cfg_.DXComponentsSHA256, "ab12");
  EXPECT_EQ(cfg_.MaxDXArchiveMB, 64u);
  EXPECT_EQ(cfg_.FetchUserInfoURL, L"http://u/?a=1");
  EXPECT_EQ(cfg_.ZoneID, 12);
  EXPECT_EQ(cfg_.Platform, 1);
  EXPECT_EQ(cfg_.Channel, 3);
  EXPECT_EQ(cfg_.ReportURL, L"http://r/?game=g&key=k");  // fresh installation
  EXPECT_EQ(cfg_.ReportURL_360, L"http://360/?appKey=a");
  EXPECT_EQ(cfg_.QQReportURL, "https://qq/webgame/report/");
  EXPECT_EQ(cfg_.QQAppID, "1000000001");
  EXPECT_EQ(cfg_.QQSignKey, "abcdefghijklmnopqrst");
  EXPECT_TRUE(host_.messages.empty());
  ASSERT_EQ(host_.backgrounds.size(), 1u);
  EXPECT_EQ(host_.backgrounds[0], ExeDir() + L"OperatorTex\\Launcher.png");
  EXPECT_EQ(pathMng_.RootPath(), Platform::WideToAnsiOrEmpty(cfg_.ClientRoot));
}

// The log's two keys come from the launcher's own file; the log system itself
// reads no file.
TEST_F(InitCfgTest, LogSettingsFromTheErrorLogSection) {
  struct Case {
    const char* cfg;  // nullptr: no Launcher.cfg at all
    uint32_t threshold;
    int debugOutput;
  } cases[] = {
      {nullptr, 0, 1},
      {"[Launcher]\nZoneID=3\n", 0, 0},
      {"[ErrorLog]\nOutLogCondition=2\n", 2, 0},
      {"[errorlog]\n outlogcondition = 3 \nOutDebugString=1\n", 3, 1},
  };
  const std::string exe = (launcherDir_ / "VantorLauncher").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cfg ? c.cfg : "(no file)");
    std::filesystem::remove(launcherDir_ / "Launcher.cfg");
    if (c.cfg) WriteCfg(c.cfg);
    const SLogSettings settings = ReadLogSettings(exe);
    EXPECT_EQ(settings.threshold, c.threshold);
    EXPECT_EQ(settings.debugOutput, c.debugOutput);
  }
}

TEST_F(InitCfgTest, ClientRootRules) {
  const std::string docs = (home_.Home() / "Documents").string();
  const struct {
    const char* defaultRoot;  // nullptr: no key
    std::wstring expected;
  } cases[] = {
      {"..\\", ExeDir() + L"../VantorClient/"},
      {"Game", ExeDir() + L"Game/VantorClient/"},  // a folder of its own, as with "Game\"
      {"Games\\Vantor", ExeDir() + L"Games/Vantor/VantorClient/"},
      {nullptr, Platform::AnsiToWideOrEmpty(docs) + L"/VantorClient/"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Platform::RegistryDeleteKey(RegistryHive::CurrentUser, "Software"));
    WriteCfg(std::string("[Launcher]\nDownloadURL=http://d/\n") +
             (c.defaultRoot ? std::string("DefaultClientRootPath=") + c.defaultRoot + "\n" : ""));
    ASSERT_TRUE(Run());
    EXPECT_EQ(cfg_.ClientRoot, c.expected);
    EXPECT_EQ(StoredRoot(), c.expected);
    EXPECT_EQ(pathMng_.RootPath(), Platform::WideToAnsiOrEmpty(c.expected));
  }
}

// The limit of the runtime-components archive: 256 MiB unless set, and
// never beyond what the installer's 32-bit sizes hold.
TEST_F(InitCfgTest, RuntimeArchiveLimit) {
  const struct {
    const char* line;
    uint32_t expected;
  } cases[] = {{"", 256}, {"MaxDXArchiveMB=1\n", 1}, {"MaxDXArchiveMB=0\n", 256},
               {"MaxDXArchiveMB=-5\n", 256}, {"MaxDXArchiveMB=99999\n", 4095}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WriteCfg(std::string("[Launcher]\nDownloadURL=http://d/\n") + c.line);
    ASSERT_TRUE(Run());
    EXPECT_EQ(cfg_.MaxDXArchiveMB, c.expected);
  }
}

// The player's download cap: none unless set; a negative value is an error
// in the log and sets none.
TEST_F(InitCfgTest, DownloadCap) {
  const struct {
    const char* line;
    uint32_t expected;
  } cases[] = {{"", 0}, {"MaxDownloadKBps=512\n", 512}, {"MaxDownloadKBps=0\n", 0}, {"MaxDownloadKBps=-5\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    cfg_.MaxDownloadKBps = 77;
    WriteCfg(std::string("[Launcher]\nDownloadURL=http://d/\n") + c.line);
    ASSERT_TRUE(Run());
    EXPECT_EQ(cfg_.MaxDownloadKBps, c.expected);
  }
}

// "ArchivePublicKey": base64 of a 32-byte key, or nothing. Anything else
// stops the launcher at start with the reason, before a client root is
// chosen or anything is fetched.
TEST_F(InitCfgTest, ArchivePublicKey) {
  WriteCfg("[Launcher]\nDownloadURL=http://d/\n");
  ASSERT_TRUE(Run());
  EXPECT_FALSE(cfg_.ArchivePublicKey.has_value());

  const std::string key = "qKT5cWGFUcsXHe/mbSmgpSZJAnx6ATioLsjkV5pqCjM=";
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nArchivePublicKey = \"" + key + "\"\n");
  ASSERT_TRUE(Run());
  ASSERT_TRUE(cfg_.ArchivePublicKey.has_value());
  EXPECT_EQ(AssetArchive::EncodeBase64(cfg_.ArchivePublicKey->data(), 32), key);

  const struct {
    std::string value;
    const wchar_t* reason;
  } cases[] = {{"qKT5cWGFUcsXHe/mbSmgpSZJ*nx6ATioLsjkV5pqCjM=", L"not valid base64"},
               {"qKT5cWGFUcsXHe/mbSmgpSZJAnx6ATioLsjkV5pqCg==", L"holds 31 bytes"},
               {"qKT5cWGFUcsXHe/mbSmgpSZJAnx6ATioLsjkV5pqCjMA", L"holds 33 bytes"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(Platform::RegistryDeleteKey(RegistryHive::CurrentUser, "Software"));
    host_.messages.clear();
    WriteCfg("[Launcher]\nDownloadURL=http://d/\nArchivePublicKey=" + c.value + "\n");
    EXPECT_FALSE(Run());
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].find(L"ArchivePublicKey"), std::wstring::npos);
    EXPECT_NE(host_.messages[0].find(c.reason), std::wstring::npos);
    EXPECT_FALSE(StoredRoot().has_value());  // stopped before the client root
  }
}

size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Every address the launcher fetches from, plain http.
const char* kPlainAddresses =
    "[Launcher]\nDownloadURL=http://d.test/a\nDownloadMirrors=http://m.test/a https://m2.test/a\n"
    "QueryServerURL=http://q.test/\nSelectServerURL=http://s.test/\nWeb=http://w.test/\n"
    "DXComponentsURL=http://dx.test/dx.7z\nFetchUserInfoURL=http://u.test/\n"
    "[ProcessReport]\nReportURL=http://r.test/?game=g&key=SECRET1\nQQReportURL=http://qq.test/\n";

// Plain http keeps working, with one warning for each address whose answer
// steers the client (the server it joins, the login it is given) and none
// for the others; an https address gets none.
TEST_F(InitCfgTest, PlainHttpForAnswersThatSteerTheClientIsWarnedAbout) {
  {
    DXTest::LogCapture log;
    WriteCfg(kPlainAddresses);
    ASSERT_TRUE(Run());
    const std::string text = log.Text();
    for (const char* steering : {"QueryServerURL=http://q.test/", "SelectServerURL=http://s.test/", "Web=http://w.test/"})
      EXPECT_EQ(Occurrences(text, std::string(steering) + " is plain http"), 1u) << steering << "\n" << text;
    EXPECT_EQ(Occurrences(text, "is plain http"), 3u) << text;
  }
  EXPECT_EQ(cfg_.QueryServerURL, "http://q.test/");
  EXPECT_EQ(cfg_.Web, L"http://w.test/");
  EXPECT_EQ(cfg_.DownloadMirrors, (std::vector<std::string>{"http://m.test/a", "https://m2.test/a"}));
  EXPECT_FALSE(cfg_.RequireHttps);
  EXPECT_TRUE(host_.messages.empty());

  DXTest::LogCapture log;
  WriteCfg("[Launcher]\nQueryServerURL=https://q.test/\nSelectServerURL=https://s.test/\nWeb=HTTPS://w.test/\n");
  ASSERT_TRUE(Run());
  EXPECT_EQ(Occurrences(log.Text(), "is plain http"), 0u);
}

// RequireHttps=1: each plain http address is refused by name, with its key,
// in the log and in one message; nothing is fetched from it (it is cleared),
// and the https ones stay.
TEST_F(InitCfgTest, RequireHttpsRefusesEveryPlainAddress) {
  DXTest::LogCapture log;
  WriteCfg(std::string(kPlainAddresses) + "[Launcher]\nRequireHttps=1\n");
  ASSERT_TRUE(Run());
  const std::string text = log.Text();
  ASSERT_EQ(host_.messages.size(), 1u);
  const std::wstring& message = host_.messages[0];
  const struct {
    const char* setting;
    bool cleared;
  } refused[] = {{"[Launcher] DownloadURL=http://d.test/a", cfg_.DownloadURL.empty()},
                 {"[Launcher] DownloadMirrors=http://m.test/a", cfg_.DownloadMirrors.size() == 1},
                 {"[Launcher] QueryServerURL=http://q.test/", cfg_.QueryServerURL.empty()},
                 {"[Launcher] SelectServerURL=http://s.test/", cfg_.SelectServerURL.empty()},
                 {"[Launcher] Web=http://w.test/", cfg_.Web.empty()},
                 {"[Launcher] DXComponentsURL=http://dx.test/dx.7z", cfg_.DXComponentsURL.empty()},
                 {"[Launcher] FetchUserInfoURL=http://u.test/", cfg_.FetchUserInfoURL.empty()},
                 {"[ProcessReport] ReportURL=http://r.test/?game=g&key=***", cfg_.ReportURL.empty()},
                 {"[ProcessReport] QQReportURL=http://qq.test/", cfg_.QQReportURL.empty()}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.setting);
    const std::string line = std::string(r.setting) + " is plain http, which RequireHttps=1 refuses";
    EXPECT_EQ(Occurrences(text, line), 1u) << text;
    EXPECT_NE(message.find(Platform::AnsiToWideOrEmpty(line)), std::wstring::npos);
    EXPECT_TRUE(r.cleared);
  }
  EXPECT_EQ(cfg_.DownloadMirrors, std::vector<std::string>{"https://m2.test/a"});
  EXPECT_TRUE(cfg_.RequireHttps);
  // An address's secrets stay out of the log and off the screen.
  EXPECT_EQ(text.find("SECRET1"), std::string::npos) << text;
  EXPECT_EQ(message.find(L"SECRET1"), std::wstring::npos);

  host_.messages.clear();
  WriteCfg("[Launcher]\nRequireHttps=1\nDownloadURL=https://d.test/a\nWeb=https://w.test/\n");
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.DownloadURL, L"https://d.test/a");
  EXPECT_EQ(cfg_.Web, L"https://w.test/");
  EXPECT_TRUE(host_.messages.empty());
}

// TrustedCAFile: relative to the launcher folder, trusted for the hosts of
// the configured addresses; a file that cannot be used stops the launcher
// with the setting and the file named.
TEST_F(InitCfgTest, TrustedCAFile) {
  std::filesystem::copy_file(TestSupport::SharedTestCa().CaFile(), launcherDir_ / "ca.pem");
  WriteCfg("[Launcher]\nTrustedCAFile=ca.pem\nDownloadURL=https://Archive.test:8443/a\n"
           "DownloadMirrors=https://m.test/a\nWeb=https://archive.test/login\nQueryServerURL=https://q.test/\n");
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.TrustedCAFile, (launcherDir_ / "ca.pem").string());
  EXPECT_EQ(cfg_.TrustedCAHosts, (std::vector<std::string>{"m.test", "archive.test", "q.test"}));
  EXPECT_TRUE(host_.messages.empty());

  launcher_.Write("launcher/not-a-ca.pem", "not a certificate\n");
  for (const char* file : {"missing.pem", "not-a-ca.pem"}) {
    SCOPED_TRACE(file);
    host_.messages.clear();
    WriteCfg(std::string("[Launcher]\nTrustedCAFile=") + file + "\nDownloadURL=https://d.test/a\n");
    EXPECT_FALSE(Run());
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_NE(host_.messages[0].find(L"TrustedCAFile"), std::wstring::npos);
    EXPECT_NE(host_.messages[0].find(Platform::AnsiToWideOrEmpty((launcherDir_ / file).string())), std::wstring::npos);
  }
}

// A "DownloadMirrors" value: addresses between ';', blanks and tabs, in
// the order given; empty pieces and an address named again left out.
TEST(MirrorListTest, SplitsAtSemicolonsAndBlanks) {
  using List = std::vector<std::string>;
  const struct {
    const char* value;
    List expected;
  } cases[] = {
      {"", {}},
      {" ;\t; ", {}},
      {"http://a/c.vpk", {"http://a/c.vpk"}},
      {"http://a/c.vpk;http://b/c.vpk", {"http://a/c.vpk", "http://b/c.vpk"}},
      {" http://a/c.vpk \t http://b/c.vpk ", {"http://a/c.vpk", "http://b/c.vpk"}},
      {";;http://a/c.vpk; ;http://b/c.vpk;", {"http://a/c.vpk", "http://b/c.vpk"}},
      {"http://a/c.vpk;http://b/c.vpk http://a/c.vpk", {"http://a/c.vpk", "http://b/c.vpk"}},
      {"http://a/c.vpk;http://A/c.vpk", {"http://a/c.vpk", "http://A/c.vpk"}},  // as written: two texts
  };
  for (const auto& c : cases) EXPECT_EQ(SplitMirrorList(c.value), c.expected) << '"' << c.value << '"';
}

TEST_F(InitCfgTest, DocumentsFolderFromUserDirs) {
  TestSupport::WriteFile(home_.ConfigHome() / "user-dirs.dirs",
                         "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  WriteCfg("[Launcher]\nDownloadURL=http://d/\n");
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.ClientRoot, Platform::AnsiToWideOrEmpty((home_.Home() / "Dokumente").string()) + L"/VantorClient/");
}

// The launcher folder and the root are named without the current folder: a
// launcher started from elsewhere finds the client it installed, and a root
// stored relative is taken below the launcher folder and stored resolved.
TEST_F(InitCfgTest, TheRootDoesNotDependOnTheCurrentFolder) {
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nDefaultClientRootPath=Games\n");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(launcherDir_.parent_path());
  cfg_ = SLauncherConfig{};
  SInitCfgContext ctx;
  ctx.exePath = "launcher/VantorLauncher";
  ctx.pathMng = &pathMng_;
  ctx.host = &host_;
  const bool ran = InitCfg(cfg_, login_, ctx);
  std::filesystem::current_path(before);
  ASSERT_TRUE(ran);
  EXPECT_EQ(cfg_.ExeDir, ExeDir());
  EXPECT_EQ(cfg_.ClientRoot, ExeDir() + L"Games/VantorClient/");
  EXPECT_EQ(StoredRoot(), cfg_.ClientRoot);

  ASSERT_TRUE(Platform::RegistryWriteString(RegistryHive::CurrentUser, kUserInfoKey, "DownLoadPath",
                                            L"Old\\VantorClient\\"));
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.ClientRoot, ExeDir() + L"Old/VantorClient/");
  EXPECT_EQ(StoredRoot(), cfg_.ClientRoot);
  EXPECT_TRUE(cfg_.ReportURL.empty());  // a stored root is no fresh installation
}

TEST_F(InitCfgTest, StoredRootWinsAndIsNotAFreshInstallation) {
  ASSERT_TRUE(Platform::RegistryWriteString(RegistryHive::CurrentUser, kUserInfoKey, "DownLoadPath",
                                            std::wstring(L"/nowhere/Client") + L'\0' + L"junk"));
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nDefaultClientRootPath=..\\\n[ProcessReport]\nReportURL=http://r/?game=g\n");
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.ClientRoot, L"/nowhere/Client");  // as stored, up to its first zero, no separator added
  EXPECT_TRUE(cfg_.ReportURL.empty());              // although the folder does not exist
}

TEST_F(InitCfgTest, FreshInstallationOnlyWhenTheRootIsMissing) {
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nDefaultClientRootPath=Game\\\n[ProcessReport]\nReportURL=http://r/?game=g\n");
  launcher_.MakeDir("launcher/Game/VantorClient");  // an earlier installation whose registry value was lost
  ASSERT_TRUE(Run());
  EXPECT_TRUE(cfg_.ReportURL.empty());
  ASSERT_TRUE(Platform::RegistryDeleteKey(RegistryHive::CurrentUser, kUserInfoKey));
  std::filesystem::remove_all(launcher_ / "launcher/Game");
  ASSERT_TRUE(Run());
  EXPECT_EQ(cfg_.ReportURL, L"http://r/?game=g");
}

TEST_F(InitCfgTest, IntegerKeysAndChannels) {
  const struct {
    const char* keys;
    int32_t zone, platform, channel;
    bool reads360;
  } cases[] = {
      {"", -1, 0, 0, false},
      {"ZoneID=abc\n", 0, 0, 0, false},
      {"ZoneID=7\nPlatform=1\nChannel=3\n", 7, 1, 3, true},
      {"Platform=2\nChannel=3\n", -1, 2, 3, false},  // no channel handling on other platforms
  };
  for (const auto& c : cases) {
    WriteCfg(std::string("[Launcher]\nDownloadURL=http://d/\nWeb=http://w\n") + c.keys +
             "[ProcessReport]\nReportURL_360=http://360/\n");
    ASSERT_TRUE(Run("--token=T --source=S")) << c.keys;
    EXPECT_EQ(cfg_.ZoneID, c.zone) << c.keys;
    EXPECT_EQ(cfg_.Platform, c.platform) << c.keys;
    EXPECT_EQ(cfg_.Channel, c.channel) << c.keys;
    EXPECT_EQ(cfg_.ReportURL_360.empty(), !c.reads360) << c.keys;
    EXPECT_EQ(cfg_.Web, L"http://w") << c.keys;
  }
}

TEST_F(InitCfgTest, ChannelFiveAndSixRebuildTheWebAddress) {
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nWeb=http://w\nPlatform=1\nChannel=5\n");
  ASSERT_TRUE(Run("\"s=1&netbar_id=N\""));
  EXPECT_EQ(cfg_.Web, L"http://w?netbar_id=N&pc_mac=&position_id=&yun_game_id=&fh_game_id=&ssss=1");
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nWeb=http://w\nPlatform=1\nChannel=6\n");
  ASSERT_TRUE(Run("x --winid=4 --clientToken=C:\\dl\\game_ABC123.exe"));
  EXPECT_EQ(cfg_.Web, L"http://w?client_token=ABC123");
  EXPECT_EQ(login_.WinId, "4");
}

// A channel added by a row alone: InitCfg runs its configuration step with
// the file, the command line and the login record.
void AdjustTestChannel(const SChannelConfigStep& step) {
  step.cfg.Web += L"?arg=" + Platform::AnsiToWideOrEmpty(std::string(step.commandLine)) + L"&key=" +
                  Platform::AnsiToWideOrEmpty(step.ini.GetString("Launcher", "TestKey"));
  step.login.UserName = "from-config";
}

TEST_F(InitCfgTest, ATestChannelsConfigurationStepRuns) {
  CTestChannelRow registered({.platform = 1, .channel = 77, .name = "test channel", .adjustConfig = AdjustTestChannel});
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nWeb=http://w\nPlatform=1\nChannel=77\nTestKey=K\n");
  ASSERT_TRUE(Run("cmd"));
  EXPECT_EQ(cfg_.Web, L"http://w?arg=cmd&key=K");
  EXPECT_EQ(login_.UserName, "from-config");
  WriteCfg("[Launcher]\nDownloadURL=http://d/\nWeb=http://w\nPlatform=1\nChannel=78\nTestKey=K\n");
  ASSERT_TRUE(Run("cmd"));
  EXPECT_EQ(cfg_.Web, L"http://w");  // another channel number: not its step
  EXPECT_EQ(login_.UserName, "");
}

TEST_F(InitCfgTest, MissingFilesAndFailures) {
  // No Launcher.cfg: created empty, defaults, the download message.
  ASSERT_TRUE(Run());
  EXPECT_TRUE(std::filesystem::exists(launcherDir_ / "Launcher.cfg"));
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0], L"未配置资源下载路径，资源下载器将不会启动!");
  EXPECT_EQ(cfg_.ZoneID, -1);
  // No background image: false, no message box.
  host_.messages.clear();
  std::filesystem::remove(launcher_ / "launcher/OperatorTex/Launcher.png");
  WriteCfg("[Launcher]\nDownloadURL=http://d/\n");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(host_.messages.empty());
  // A Launcher.cfg that cannot be created.
  launcherDir_ = launcher_ / "missing/folder";
  EXPECT_FALSE(Run());
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0],
            L"Open " + Platform::AnsiToWideOrEmpty(launcherDir_.string()) + L"/Launcher.cfg failed, please check it!");
}

TEST_F(InitCfgTest, UninstallEntryIsWrittenOnceAndKept) {
  SLauncherConfig cfg;
  cfg.ExePath = L"/opt/v/VantorLauncher";
  cfg.ExeDir = L"/opt/v\\";
  RegisterUninstallEntry(cfg);
  EXPECT_EQ(Platform::RegistryReadString(RegistryHive::CurrentUser, kUninstallKey, "DisplayIcon"), cfg.ExePath);
  EXPECT_EQ(Platform::RegistryReadString(RegistryHive::CurrentUser, kUninstallKey, "UninstallString"),
            L"/opt/v\\unins000.exe");
  cfg.ExePath = L"/elsewhere/VantorLauncher";
  cfg.ExeDir = L"/elsewhere\\";
  RegisterUninstallEntry(cfg);
  EXPECT_EQ(Platform::RegistryReadString(RegistryHive::CurrentUser, kUninstallKey, "DisplayIcon"),
            L"/opt/v/VantorLauncher");
}

}  // namespace
