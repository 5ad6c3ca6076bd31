#include "Launcher/Core/LauncherConfig.h"

#include <algorithm>

#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Foundation/PathMng.h"
#include "CoreBase/Foundation/WinIniFile.h"
#include "Launcher/Channels/ChannelDescriptor.h"
#include "Launcher/Core/LauncherHost.h"
#include "Launcher/Core/SecretMask.h"
#include "CoreBase/Net/HttpClient.h"
#include "Platform/System/Path.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Text.h"
#include "Platform/System/UserFolders.h"

namespace {

constexpr size_t kValueBuffer = kCfgValueBuffer;
// The registry read of "DownLoadPath" takes at most 1024 bytes of UTF-16.
constexpr size_t kClientRootBufferBytes = 1024;

std::wstring Wide(std::string_view ansi) { return Platform::AnsiToWideOrEmpty(ansi); }
std::string Narrow(std::wstring_view wide) { return Platform::WideToAnsiOrEmpty(wide); }

bool EndsWithSeparator(std::wstring_view path) { return !path.empty() && (path.back() == L'\\' || path.back() == L'/'); }

// The full module path without its file name, and a separator; texts and
// stored paths show the platform's separator.
std::wstring ExeDirOf(const std::string& exePath) {
  std::string dir(Platform::DirectoryPart(Platform::AbsolutePath(exePath)));
  while (!dir.empty() && Platform::IsSeparator(dir.back())) dir.pop_back();
  return Platform::ToNativePath(Wide(dir) + L"\\");
}

size_t Utf16Bytes(std::wstring_view text) {
  size_t units = 0;
  for (wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
  return units * 2;
}

// "DownLoadPath" as the registry read hands it over: up to its first zero, and
// not at all when it does not fit the buffer (with its terminating zero).
std::optional<std::wstring> ReadStoredClientRoot() {
  auto stored = Platform::RegistryReadString(Platform::RegistryHive::CurrentUser, kUserInfoKey,
                                             "DownLoadPath");
  if (!stored || Utf16Bytes(*stored) + 2 > kClientRootBufferBytes) return std::nullopt;
  return stored->substr(0, stored->find(L'\0'));
}

bool IsRelative(const std::wstring& root) { return !Platform::IsAbsolutePath(Narrow(root)); }

// The root of a first run: the configured default below the launcher, else
// the Documents folder, else the system's root folder (in place of "C:\").
std::wstring DefaultClientRoot(const std::wstring& exeDir, const CWinIniFile& ini) {
  std::string configured = ini.GetString("Launcher", "DefaultClientRootPath", kValueBuffer, "");
  std::wstring root;
  if (!configured.empty())
    root = exeDir + Wide(configured);
  else if (auto docs = Platform::DocumentsDir())
    root = Wide(*docs);
  else
    root = L"/";
  // "Games" names the folder the client goes into, as "Games\" does, not the
  // first part of a longer folder name beside it.
  if (!EndsWithSeparator(root)) root += L"\\";
  return Platform::ToNativePath(root + L"VantorClient\\");
}

// A setting the launcher cannot run with: logged and shown; false.
bool RefuseSetting(ILauncherHost* host, const std::string& text) {
  LOG_ERROR("%s", text.c_str());
  if (host) host->ShowMessageBox(Wide(text));
  return false;
}

}  // namespace

std::wstring ChooseClientRoot(const std::wstring& exeDir, const CWinIniFile& ini, bool& fromRegistry) {
  using Platform::RegistryHive;
  fromRegistry = false;
  Platform::RegistryCreateKey(RegistryHive::CurrentUser, kUserInfoKey);
  std::wstring root;
  if (auto stored = ReadStoredClientRoot()) {
    fromRegistry = true;
    if (!IsRelative(*stored)) return *stored;
    // A relative root (stored so by an older launcher) would name another
    // folder whenever the launcher is started from elsewhere, and the whole
    // client would be fetched again there: it is taken below the launcher
    // folder, as the other launcher files are, and stored resolved.
    root = Platform::ToNativePath(exeDir + *stored);
  } else {
    root = DefaultClientRoot(exeDir, ini);
  }
  // Not reported: the root then is chosen again on the next run.
  Platform::RegistryWriteString(RegistryHive::CurrentUser, kUserInfoKey, "DownLoadPath", root);
  return root;
}

bool ReadArchivePublicKey(SLauncherConfig& cfg, const std::string& value, ILauncherHost* host) {
  cfg.ArchivePublicKey.reset();
  if (value.empty()) return true;
  AssetArchive::SPublicKey key{};
  std::string why;
  if (AssetArchive::ParsePublicKey(value, key, why)) {
    cfg.ArchivePublicKey = key;
    return true;
  }
  return RefuseSetting(host, "Launcher.cfg [Launcher] ArchivePublicKey cannot be used: " + why +
                                ". The archive's signature cannot be checked, so the launcher makes no update; "
                                "give the one line of the public key file vantor-pack keygen wrote");
}

namespace {

// A configured address the transport settings are held to.
struct SConfiguredAddress {
  const char* section;  // where Launcher.cfg names it
  const char* key;
  std::string* narrow = nullptr;
  std::wstring* wide = nullptr;
  // Its answers choose the game server or carry the login the client gets.
  bool steersClient = false;
};

std::vector<SConfiguredAddress> ConfiguredAddresses(SLauncherConfig& cfg) {
  return {{"Launcher", "DownloadURL", nullptr, &cfg.DownloadURL},
          {"Launcher", "QueryServerURL", &cfg.QueryServerURL, nullptr, true},
          {"Launcher", "SelectServerURL", &cfg.SelectServerURL, nullptr, true},
          {"Launcher", "Web", nullptr, &cfg.Web, true},
          {"Launcher", "DXComponentsURL", nullptr, &cfg.DXComponentsURL},
          {"Launcher", "FetchUserInfoURL", nullptr, &cfg.FetchUserInfoURL},
          {"ProcessReport", "ReportURL", nullptr, &cfg.ReportURL},
          {"ProcessReport", "ReportURL_360", nullptr, &cfg.ReportURL_360},
          {"ProcessReport", "QQReportURL", &cfg.QQReportURL, nullptr}};
}

std::string AddressOf(const SConfiguredAddress& address) {
  return address.narrow ? *address.narrow : Narrow(*address.wide);
}

void Clear(const SConfiguredAddress& address) {
  if (address.narrow) address.narrow->clear();
  if (address.wide) address.wide->clear();
}

// Addresses are logged and shown with their secrets masked: a channel's page
// address carries the player's token, a report address its key.
std::string RefusedText(const char* section, const char* key, const std::string& url) {
  return std::string("Launcher.cfg [") + section + "] " + key + "=" + MaskSecrets(url) +
         " is plain http, which RequireHttps=1 refuses: nothing is fetched from it; give its https address";
}

// Plain http addresses refused when https is required, each named with its
// key (and all of them shown in one message); the others warned about once
// each when their answers steer the client.
void HoldAddressesToScheme(SLauncherConfig& cfg, ILauncherHost* host) {
  std::string refused;
  auto refuse = [&](const char* section, const char* key, const std::string& url) {
    const std::string text = RefusedText(section, key, url);
    LOG_ERROR("%s", text.c_str());
    refused += (refused.empty() ? "" : "\n") + text;
  };
  for (const SConfiguredAddress& address : ConfiguredAddresses(cfg)) {
    const std::string url = AddressOf(address);
    if (!Net::IsPlainHttp(url)) continue;
    if (cfg.RequireHttps) {
      refuse(address.section, address.key, url);
      Clear(address);
    } else if (address.steersClient) {
      LOG_WARNING("Launcher.cfg [%s] %s=%s is plain http: its answers choose the game server and the login "
                  "the client is given, and anyone on the network path can change them; serve it over https "
                  "(RequireHttps=1 then refuses plain http)",
                  address.section, address.key, MaskSecrets(url).c_str());
    }
  }
  if (cfg.RequireHttps) {
    std::erase_if(cfg.DownloadMirrors, [&](const std::string& url) {
      if (!Net::IsPlainHttp(url)) return false;
      refuse("Launcher", "DownloadMirrors", url);
      return true;
    });
  }
  if (!refused.empty() && host) host->ShowMessageBox(Wide(refused));
}

// A file named in Launcher.cfg, as the system's file functions take it.
std::string InLauncherFolder(const SLauncherConfig& cfg, const std::string& path) {
  if (path.empty()) return path;
  return Platform::ToNativePath(Platform::IsSeparator(path.front()) ? path : Narrow(cfg.ExeDir) + path);
}

}  // namespace

bool ReadTransportSettings(SLauncherConfig& cfg, const CWinIniFile& ini, ILauncherHost* host) {
  cfg.RequireHttps = ini.GetInt("Launcher", "RequireHttps", 0) != 0;
  HoldAddressesToScheme(cfg, host);
  std::vector<std::string> addresses = cfg.DownloadMirrors;
  for (const SConfiguredAddress& address : ConfiguredAddresses(cfg)) addresses.push_back(AddressOf(address));
  cfg.TrustedCAHosts = Net::HostsOf(addresses);
  cfg.TrustedCAFile = InLauncherFolder(cfg, ini.GetString("Launcher", "TrustedCAFile", kValueBuffer, ""));
  std::string why;
  if (Net::SetTransportSettings({cfg.TrustedCAFile, cfg.TrustedCAHosts, cfg.RequireHttps}, why)) return true;
  return RefuseSetting(host, "Launcher.cfg [Launcher] TrustedCAFile cannot be used: " + why +
                                ". Its servers' certificates cannot be checked, so the launcher does not start; "
                                "give the PEM file of the CA that signed them");
}

std::vector<std::string> SplitMirrorList(const std::string& value) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < value.size()) {
    const size_t end = std::min(value.find_first_of("; \t", at), value.size());
    // An address named twice would get a second download thread and a
    // second share of the pass: it is taken once.
    if (end > at && std::find(out.begin(), out.end(), value.substr(at, end - at)) == out.end()) {
      out.push_back(value.substr(at, end - at));
    }
    at = end + 1;
  }
  return out;
}

bool InitCfg(SLauncherConfig& cfg, SChannelLogin& login, const SInitCfgContext& ctx) {
  const std::string exePath = ctx.exePath.empty() ? Platform::GetModulePath() : ctx.exePath;
  cfg.ExePath = Wide(exePath);
  cfg.ExeDir = ExeDirOf(exePath);

  const std::string cfgPath = Narrow(cfg.ExeDir) + "Launcher.cfg";
  CWinIniFile ini;
  if (ini.Open(cfgPath.c_str()) < 0) {
    if (ctx.host) ctx.host->ShowMessageBox(L"Open " + Wide(cfgPath) + L" failed, please check it!");
    return false;
  }

  auto text = [&](const char* section, const char* key) { return ini.GetString(section, key, kValueBuffer); };
  cfg.Website = text("WebURL", "Website");
  cfg.Recharge = text("WebURL", "Recharge");
  cfg.Forum = text("WebURL", "Forum");
  cfg.Service = text("WebURL", "Service");
  cfg.QQ = text("WebURL", "QQ");
  cfg.Web = Wide(text("Launcher", "Web"));
  cfg.QueryServerURL = text("Launcher", "QueryServerURL");
  cfg.SelectServerURL = text("Launcher", "SelectServerURL");
  cfg.DownloadURL = Wide(text("Launcher", "DownloadURL"));
  if (cfg.DownloadURL.empty() && ctx.host)
    ctx.host->ShowMessageBox(L"未配置资源下载路径，资源下载器将不会启动!");
  cfg.DownloadMirrors = SplitMirrorList(text("Launcher", "DownloadMirrors"));
  cfg.DXComponentsURL = Wide(text("Launcher", "DXComponentsURL"));
  cfg.FetchUserInfoURL = Wide(text("Launcher", "FetchUserInfoURL"));
  cfg.DXComponentsSHA256 = text("Launcher", "DXComponentsSHA256");
  if (!ReadArchivePublicKey(cfg, text("Launcher", "ArchivePublicKey"), ctx.host)) return false;
  const int32_t maxArchiveMB = ini.GetInt("Launcher", "MaxDXArchiveMB", kDefaultMaxDXArchiveMB);
  cfg.MaxDXArchiveMB = maxArchiveMB <= 0 ? kDefaultMaxDXArchiveMB
                                         : std::min(static_cast<uint32_t>(maxArchiveMB), kMaxDXArchiveMBLimit);

  const int32_t maxDownloadKBps = ini.GetInt("Launcher", "MaxDownloadKBps", 0);
  if (maxDownloadKBps < 0) {
    LOG_ERROR("Launcher.cfg: MaxDownloadKBps=%d is not a rate in KiB per second; the download is not capped",
              maxDownloadKBps);
  }
  cfg.MaxDownloadKBps = static_cast<uint32_t>(std::max(maxDownloadKBps, 0));

  bool fromRegistry = false;
  cfg.ClientRoot = ChooseClientRoot(cfg.ExeDir, ini, fromRegistry);
  const std::string clientRoot = Narrow(cfg.ClientRoot);
  if (ctx.pathMng) ctx.pathMng->Init(clientRoot.c_str(), nullptr);

  // The launch-progress report is sent on a first installation only.
  if (!fromRegistry && !Platform::DirectoryExists(clientRoot))
    cfg.ReportURL = Wide(text("ProcessReport", "ReportURL"));

  const std::wstring background = cfg.ExeDir + L"OperatorTex\\Launcher.png";
  if (ctx.host && !ctx.host->SetBackground(background)) {
    LOG_ERROR_W(L"加载图片失败：%ls", background.c_str());
    return false;
  }

  cfg.ZoneID = ini.GetInt("Launcher", "ZoneID", -1);
  cfg.ClientStartCheckMs = static_cast<uint32_t>(
      std::clamp(ini.GetInt("Launcher", "ClientStartCheckMs", kDefaultClientStartCheckMs), 1, 60000));
  cfg.Platform = ini.GetInt("Launcher", "Platform", 0);
  cfg.Channel = ini.GetInt("Launcher", "Channel", 0);
  if (auto adjust = FindChannel(cfg.Platform, cfg.Channel).adjustConfig) adjust({cfg, login, ini, ctx.commandLine});

  cfg.QQReportURL = text("ProcessReport", "QQReportURL");
  cfg.QQAppID = text("ProcessReport", "QQAppID");
  cfg.QQSignKey = text("ProcessReport", "QQSignKey");
  // Last: the channel's step may have rebuilt the page's address.
  return ReadTransportSettings(cfg, ini, ctx.host);
}

SLogSettings ReadLogSettings(const std::string& exePathOverride) {
  const std::string exePath = exePathOverride.empty() ? Platform::GetModulePath() : exePathOverride;
  SLogSettings settings;
  if (exePath.empty()) return settings;
  const std::string cfg = std::string(Platform::DirectoryPart(exePath)) + "Launcher.cfg";
  CWinIniFile ini;
  if (!Platform::FileExists(cfg) || ini.Open(cfg.c_str()) < 0) return settings;
  settings.threshold = static_cast<uint32_t>(ini.GetInt("ErrorLog", "OutLogCondition", 0));
  settings.debugOutput = ini.GetInt("ErrorLog", "OutDebugString", 0);
  return settings;
}
