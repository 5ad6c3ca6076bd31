// The channels whose players log in on the web login page: the account
// channel (4), the net bar / cloud-gaming platform (5) and the token
// platform (6). Channels 5 and 6 pass their command line on to the page.
#include "Launcher/Channels/ChannelFamilies.h"
#include "Launcher/Core/ClientCommandLine.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"

namespace {

std::string LoginValue(std::string_view loginText, const char* name) {
  return GetCmdParam(loginText, name, "=", "&");
}

// The login page address rebuilt by `build` from the current one.
template <typename Build>
void RebuildWebAddress(const SChannelConfigStep& step, Build build) {
  // The address is kept as wide text but built as ANSI, so it is converted both ways. The result
  // replaces cfg.Web, and the builders append to what they get: running this twice on one
  // configuration would add a second query.
  step.cfg.Web = Platform::AnsiToWideOrEmpty(build(Platform::WideToAnsiOrEmpty(step.cfg.Web)));
}

}  // namespace

// ---- the account channel (4) ----

void WebAccountWebLogin(std::string_view loginText, SChannelLogin& login) {
  // The client checks the flag over exactly this concatenation.
  std::string uid = LoginValue(loginText, "uid");
  login.Fcm = LoginValue(loginText, "fcm");
  login.AccountType = LoginValue(loginText, "type");
  login.Expired = LoginValue(loginText, "expired");
  // The order of the parts is fixed, with no separators. For uid 7, username bob, time 100,
  // server_id 2, fcm 1, type 0 and expired 9 the token is "7bob1002109".
  login.Token = uid + LoginValue(loginText, "username") + LoginValue(loginText, "time") +
                LoginValue(loginText, "server_id") + login.Fcm + login.AccountType + login.Expired;
  // The account id serves as the user name. It is decoded only here; the token above must keep the
  // undecoded text.
  login.UserName = DecodeWebText(uid);
  login.Sign = LoginValue(loginText, "flag");
}

std::vector<std::wstring> WebAccountArguments(const SChannelLogin& l, int64_t) {
  CClientArguments a;
  // The switch -VIP carries the account type here, while the token channel sends its VIP level
  // under the same switch.
  a.Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm).Ansi(L"-VIP", l.AccountType).Ansi(L"-VD", l.Expired);
  return a.Ansi(L"-TK", l.Token).Ansi(L"-SIGN", l.Sign).Take();
}

// ---- the net bar / cloud-gaming platform (5) ----

std::string BuildNetbarWebAddress(std::string_view webAddress, std::string_view cmdLine) {
  size_t first = cmdLine.find('"');
  size_t last = cmdLine.rfind('"');
  // Covers no quote at all and a single one, where first equals last; either way the address stays
  // as it was.
  if (first == std::string_view::npos || first >= last) return std::string(webAddress);
  // The text strictly between the outermost quotes, so "netbar_id=5&s=9" in quotes is searched
  // without them.
  std::string_view q = cmdLine.substr(first + 1, last - first - 1);
  auto get = [&](const char* name) { return GetCmdParam(q, name, "=", "&"); };
  // The address must not have a query yet, as the "?" is added here. The names pass through
  // unchanged except the last: the fragment's "s" is sent as "ssss".
  return std::string(webAddress) + "?netbar_id=" + get("netbar_id") + "&pc_mac=" + get("pc_mac") +
         "&position_id=" + get("position_id") + "&yun_game_id=" + get("yun_game_id") +
         "&fh_game_id=" + get("fh_game_id") + "&ssss=" + get("s");
}

void NetbarConfig(const SChannelConfigStep& step) {
  RebuildWebAddress(step, [&](const std::string& web) { return BuildNetbarWebAddress(web, step.commandLine); });
}

// The signature is called "sign" on this channel; the account and token channels read it from
// "flag".
void NetbarWebLogin(std::string_view loginText, SChannelLogin& login) {
  login.UserName = DecodeWebText(LoginValue(loginText, "username"));
  login.Fcm = LoginValue(loginText, "fcm");
  login.Sign = LoginValue(loginText, "sign");
}

std::vector<std::wstring> NetbarArguments(const SChannelLogin& l, int64_t) {
  return CClientArguments().Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm).Ansi(L"-SIGN", l.Sign).Take();
}

// ---- the token platform (6) ----

std::string BuildTokenWebAddress(std::string_view webAddress, std::string_view cmdLine,
                                 SChannelLogin& login) {
  size_t dash = cmdLine.find('-');
  // Options need at least three characters from the first dash on. Below that nothing is read and
  // WinId keeps its value.
  if (dash == std::string_view::npos || dash + 2 >= cmdLine.size()) return std::string(webAddress);
  std::string_view options = cmdLine.substr(dash);
  // Stored before an address form is chosen, so the window id reaches the client even when the
  // address stays unchanged.
  login.WinId = GetCmdParam(options, "--winid", "=", " ");
  std::string clientToken = GetCmdParam(options, "--clientToken", "=", " ");
  std::string token = GetCmdParam(options, "--token", "=", " ");
  std::string source = GetCmdParam(options, "--source", "=", " ");
  // The pair wins over --clientToken, but only when both halves are there; a token without a
  // source falls through to the client token.
  if (!token.empty() && !source.empty())
    return std::string(webAddress) + "?token=" + token + "&source=" + source;
  if (clientToken.empty()) return std::string(webAddress);
  // A view into `clientToken`, which must stay alive and unchanged while `file` is used.
  std::string_view file = clientToken;
  size_t sep = file.find_last_of("\\/");
  if (sep != std::string_view::npos) file = file.substr(sep + 1);
  // The token is the part of the file name between its last underscore and its last dot:
  // "dir\run_abc.dat" gives "abc", and "a_b_c.dat" gives "c". A name such as "a.b_c", with the
  // underscore after the dot, leaves the address alone.
  size_t underscore = file.rfind('_');
  size_t dot = file.rfind('.');
  if (underscore == std::string_view::npos || dot == std::string_view::npos || underscore > dot)
    return std::string(webAddress);
  return std::string(webAddress) + "?client_token=" +
         std::string(file.substr(underscore + 1, dot - underscore - 1));
}

void TokenConfig(const SChannelConfigStep& step) {
  // Besides the address this fills login.WinId, which TokenArguments later passes on.
  RebuildWebAddress(step, [&](const std::string& web) {
    return BuildTokenWebAddress(web, step.commandLine, step.login);
  });
}

void RegisterUninstallEntry(const SLauncherConfig& cfg) {
  using Platform::RegistryHive;
  // The key alone decides: if it exists, neither value below is touched, even when the launcher
  // now runs from another folder.
  if (Platform::RegistryKeyExists(RegistryHive::CurrentUser, kUninstallKey)) return;
  if (!Platform::RegistryCreateKey(RegistryHive::CurrentUser, kUninstallKey)) return;
  Platform::RegistryWriteString(RegistryHive::CurrentUser, kUninstallKey, "DisplayIcon", cfg.ExePath);
  // No separator is added, so ExeDir has to end with one.
  Platform::RegistryWriteString(RegistryHive::CurrentUser, kUninstallKey, "UninstallString",
                                cfg.ExeDir + L"unins000.exe");
}

// The result does not depend on the registry: a failed registration never stops the start-up.
bool TokenStartup(const SChannelStartupStep& step) {
  RegisterUninstallEntry(step.cfg);
  return true;
}

// WinId is left alone, since it comes from the command line and not from the page.
void TokenWebLogin(std::string_view loginText, SChannelLogin& login) {
  login.UserName = DecodeWebText(LoginValue(loginText, "uid"));
  login.Fcm = LoginValue(loginText, "fcm");
  login.VipLevel = LoginValue(loginText, "vip_level");
  login.BindMobile = LoginValue(loginText, "bind_mobile");
  login.Sign = LoginValue(loginText, "flag");
  login.Token = LoginValue(loginText, "token");
}

std::vector<std::wstring> TokenArguments(const SChannelLogin& l, int64_t) {
  CClientArguments a;
  a.AnsiIfSet(L"-WINID", l.WinId).Ansi(L"-USERNAME", l.UserName).Ansi(L"-FCM", l.Fcm);
  a.Ansi(L"-VIP", l.VipLevel).Ansi(L"-BDMBL", l.BindMobile).Ansi(L"-SIGN", l.Sign).Ansi(L"-TK", l.Token);
  return a.Take();
}
