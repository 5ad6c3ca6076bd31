// The game client's command line for every platform and channel.
#include <gtest/gtest.h>

#include "Launcher/Core/ClientCommandLine.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

namespace {

// Checks the argument line with which the launcher starts the game client. Each command line test
// fills an SClientLaunch that points to a login record, builds the line, and compares either its
// exact text or the arguments that Platform::SplitCommandLine reads back from it. The exact
// comparisons fix the order of the switches and the blanks; the split ones show that awkward
// values stay single arguments in their places. The record used by most tests has a different
// value in each field it sets and leaves WinId empty, so a switch fed from the wrong field shows
// up.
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

// Only the pointer to the login is kept, so the caller's record must live until the line is built.
// The download and report members keep their defaults unless the test sets them afterwards.
SClientLaunch LaunchOf(int32_t platform, int32_t channel, const SChannelLogin* login, std::string serverIp,
                       uint16_t serverPort) {
  SClientLaunch launch;
  launch.Platform = platform;
  launch.Channel = channel;
  launch.Login = login;
  launch.ServerIp = std::move(serverIp);
  launch.ServerPort = serverPort;
  return launch;
}

// Platform 0 writes the same kind of login part for channels 0 and 3. On platform 1 the same
// switch can have different sources: -VIP is the account type on channel 4 ("vip") and the VIP
// level on channel 6 ("3"). A pair without a login part still gets its platform, channel and
// server.
TEST(BuildClientCommandLine, EveryPlatformAndChannel) {
  const SChannelLogin full = FullLogin();
  // With these two empty, their switches must vanish altogether instead of carrying an empty
  // argument.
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
    const SClientLaunch launch = LaunchOf(c.platform, c.channel, c.login, "10.0.0.1", 40000);
    // Blanks count here. An empty login part leaves two of them before -GSIP, and the two at the
    // end remain when there is neither a download nor a report part.
    std::wstring expected = L"-PF " + std::to_wstring(c.platform) + L" -CH " + std::to_wstring(c.channel) + L" " +
                            c.login_part + L" " + server + L"  ";
    EXPECT_EQ(BuildClientCommandLine(launch), expected) << c.platform << "/" << c.channel;
  }
}

// A value with a blank is put in quotes, and a quote inside a value is escaped with a backslash.
// Without that, the user name here would add a second -SIGN and the server address a second
// -GSPORT. The server address goes through the same quoting as the login values.
TEST(BuildClientCommandLine, AValueWithABlankOrAQuoteStaysOneArgument) {
  SChannelLogin login = FullLogin();
  login.UserName = "a b -SIGN forged";
  login.Sign = "s\"ig";
  login.Fcm = "";  // an empty value keeps its place
  const SClientLaunch launch = LaunchOf(1, 5, &login, "10.0.0.1 -GSPORT 1", 80);
  const std::wstring line = BuildClientCommandLine(launch);
  EXPECT_EQ(line, L"-PF 1 -CH 5 -USERNAME \"a b -SIGN forged\" -FCM \"\" -SIGN \"s\\\"ig\" "
                  L"-GSIP \"10.0.0.1 -GSPORT 1\" -GSPORT 80  ");
  // What the client reads: one argument each, and only one -SIGN switch.
  const std::vector<std::string> args = Platform::SplitCommandLine(Platform::WideToUtf8(line).value());
  EXPECT_EQ(args, (std::vector<std::string>{"-PF", "1", "-CH", "5", "-USERNAME", "a b -SIGN forged", "-FCM", "",
                                            "-SIGN", "s\"ig", "-GSIP", "10.0.0.1 -GSPORT 1", "-GSPORT", "80"}));
}

// Switches the ANSI character set for one test.
class ScopedAnsiCharset {
 public:
  explicit ScopedAnsiCharset(const char* charset) { Platform::SetAnsiCharset(charset); }
  // Runs on every way out of the scope, a failed ASSERT included. It sets the empty name, not the
  // one before, so two of these must not be nested.
  ~ScopedAnsiCharset() { Platform::SetAnsiCharset(""); }
  // A copy would reset the character set when it goes, while the first object is still in use.
  ScopedAnsiCharset(const ScopedAnsiCharset&) = delete;
  ScopedAnsiCharset& operator=(const ScopedAnsiCharset&) = delete;
};

// Values as UTF-8 source text; each test converts them to the ANSI set.
// 乗 is 0x81 0x5C in GBK: its trail byte reads as a backslash.
std::vector<std::string> HostileValues() {
  // Backslashes matter most right before a quote, including the closing quote that the builder
  // adds itself, hence the values that end in one. Others look like switches or are empty, and
  // must still arrive as plain values.
  std::vector<std::string> values = {
      "a b", "tab\there", "say \"hi\"", "back\\\"quote", "trail\\", "blank then trail\\", "\\\\\"",
      "", "-GSIP", "-SIGN forged -TK x", "\"", "\"\"", "x 乗\" -GSIP 6.6.6.6 -GSPORT 1", "ends in 乗", "乗\"",
      "乗", "乗\\\" 乗", "中文 路径"};
  // The piece is 10 bytes in UTF-8, so the loop stops after 410 rounds with 4100 bytes.
  std::string long4k;
  while (long4k.size() < 4096) long4k += "a\\\"b 乗\\ ";
  values.push_back(long4k);
  return values;
}

// The switches must be listed in the order in which the line writes them, since the arguments are
// compared by position.
struct SLoginCase {
  int32_t platform, channel;
  std::vector<const wchar_t*> switches;  // each followed by the value under test
  std::vector<const wchar_t*> tail;      // fixed arguments after them
};

const SLoginCase kLoginCases[] = {
    {0, 0, {L"-OPENID", L"-OPENKEY", L"-PROCPARA", L"-MODELID", L"-PID", L"-PFKEY"}, {L"-SN", L"0"}},
    {1, 2, {L"-USERNAME", L"-FCM", L"-UID", L"-TM", L"-TK", L"-SIGN"}, {}},
    {1, 3, {L"-USERNAME", L"-AUTH", L"-EXTRA"}, {}},
    {1, 4, {L"-USERNAME", L"-FCM", L"-VIP", L"-VD", L"-TK", L"-SIGN"}, {}},
    {1, 5, {L"-USERNAME", L"-FCM", L"-SIGN"}, {}},
    {1, 6, {L"-WINID", L"-USERNAME", L"-FCM", L"-VIP", L"-BDMBL", L"-SIGN", L"-TK"}, {}},
};

// All fields get the same value, so this record cannot reveal two swapped fields; the test with
// the exact lines does that. A field left out of this list would stay empty and fail the
// comparison where its switch is expected.
SChannelLogin LoginOf(const std::string& v) {
  SChannelLogin l;
  for (std::string* field : {&l.OpenId, &l.OpenKey, &l.ProcPara, &l.ModelId, &l.Pid, &l.PfKey, &l.UserName, &l.Fcm,
                             &l.Uid, &l.LoginTime, &l.Token, &l.Sign, &l.AuthKey, &l.ExtraInfo, &l.AccountType,
                             &l.Expired, &l.WinId, &l.VipLevel, &l.BindMobile})
    *field = v;
  return l;
}

// The arguments the client must receive when every value of the line is `v`.
std::vector<std::wstring> ExpectedArguments(const SLoginCase& c, const std::wstring& v) {
  std::vector<std::wstring> args = {L"-PF", std::to_wstring(c.platform), L"-CH", std::to_wstring(c.channel)};
  for (const wchar_t* name : c.switches) {
    // Optional switches of the hall and the token channel are left out for an empty value.
    const bool optional = std::wstring_view(name) == L"-MODELID" || std::wstring_view(name) == L"-PID" ||
                          std::wstring_view(name) == L"-PFKEY" || std::wstring_view(name) == L"-WINID";
    // Other switches keep their place with an empty argument, as -USERNAME does.
    if (optional && v.empty()) continue;
    args.insert(args.end(), {name, v});
  }
  args.insert(args.end(), c.tail.begin(), c.tail.end());
  // -HTTP stays even with an empty address, because the test turns the downloader on. The rate is
  // not set there, so -1 is its default.
  args.insert(args.end(), {L"-GSIP", v, L"-GSPORT", L"40000", L"-HTTP", v, L"-CDRATE", L"-1"});
  // The report address has no flag of its own: an empty one leaves the switch out.
  if (!v.empty()) args.insert(args.end(), {L"-PRHTTP", v});
  return args;
}

TEST(BuildClientCommandLine, EveryHostileValueSplitsBackInItsPlace) {
  for (const char* charset : {"UTF-8", "GBK"}) {
    ScopedAnsiCharset ansi(charset);
    for (const std::string& source : HostileValues()) {
      // Login values and the server address are passed in the ANSI set, the download and report
      // addresses as wide text. Both forms must reach the client as the same wide argument.
      const std::string value = Platform::ConvertCharset(source, "UTF-8", charset).value();
      const std::wstring wide = Platform::AnsiToWide(value).value();
      const SChannelLogin login = LoginOf(value);
      for (const SLoginCase& c : kLoginCases) {
        SClientLaunch launch = LaunchOf(c.platform, c.channel, &login, value, 40000);
        launch.HasDownloader = true;
        launch.DownloadURL = wide;
        launch.ReportURL = wide;
        const std::wstring line = BuildClientCommandLine(launch);
        EXPECT_EQ(Platform::SplitCommandLine(std::wstring_view(line)), ExpectedArguments(c, wide))
            << charset << " " << c.platform << "/" << c.channel << ": " << source;
      }
    }
  }
}

// The switch must keep an empty argument of its own. If the value simply vanished, the client
// would read -FCM as the user name.
TEST(BuildClientCommandLine, AValueTheLineCannotCarryIsPassedEmptyInItsPlace) {
  ScopedAnsiCharset gbk("GBK");
  SChannelLogin login = FullLogin();
  login.UserName = "\xFF\xFF";                 // not GBK
  // The length is given because the constructor would otherwise stop at the zero: 3 letters, the
  // zero and the 11 characters after it make 15.
  login.Sign = std::string("sig\0 -TK forged", 15);  // a zero ends a value, as it ends a C string
  const SClientLaunch launch = LaunchOf(1, 5, &login, "h", 1);
  const std::wstring line = BuildClientCommandLine(launch);
  EXPECT_EQ(Platform::SplitCommandLine(std::wstring_view(line)),
            (std::vector<std::wstring>{L"-PF", L"1", L"-CH", L"5", L"-USERNAME", L"", L"-FCM", L"1", L"-SIGN", L"sig",
                                       L"-GSIP", L"h", L"-GSPORT", L"1"}));
}

// The download part needs HasDownloader, and the report part needs an address. 65535 is the
// largest port the 16-bit field holds.
TEST(BuildClientCommandLine, DownloadAndReportParts) {
  SChannelLogin login = FullLogin();
  SClientLaunch launch = LaunchOf(1, 5, &login, "h", 65535);
  launch.HasDownloader = true;
  launch.DownloadURL = L"http://d/a.bin";
  launch.MeasuredRate = -1;
  EXPECT_EQ(BuildClientCommandLine(launch),
            L"-PF 1 -CH 5 -USERNAME user -FCM 1 -SIGN sig -GSIP h -GSPORT 65535 -HTTP http://d/a.bin -CDRATE -1  ");
  // DownloadURL is still set, yet -HTTP and -CDRATE must go. The blanks around the missing part
  // remain, which is why two stand before -PRHTTP.
  launch.HasDownloader = false;
  launch.ReportURL = L"http://r/?game=g&key=k";
  EXPECT_EQ(BuildClientCommandLine(launch),
            L"-PF 1 -CH 5 -USERNAME user -FCM 1 -SIGN sig -GSIP h -GSPORT 65535  -PRHTTP http://r/?game=g&key=k");
}

// The root already ends in a separator, so the rest is appended without another one, and the
// root's own mix of slashes is left alone.
TEST(ClientExecutablePath, BelowTheClientRoot) {
  EXPECT_EQ(ClientExecutablePath(L"/x\\VantorClient\\"), L"/x\\VantorClient\\System\\VantorClient.exe");
}

}  // namespace
