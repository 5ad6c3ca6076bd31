#pragma once
// The launcher's configuration: Launcher.cfg beside the executable, the client
// root remembered in the registry, and the registry entries the launcher
// keeps. Read once on the main thread before the dialog is shown; read-only
// afterwards, so the record needs no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/AssetArchive/ArchiveSignature.h"
#include "CoreBase/Foundation/LogSystem.h"

#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Runtime/DXInstallState.h"

class CPathMng;
class CWinIniFile;
class ILauncherHost;

// The registry key of the user's launcher values (client root, last server).
inline constexpr const char* kUserInfoKey = "Software\\Ostrand Game Studio\\Project Norvane\\User\\Info";
// Text values of Launcher.cfg are read into this many bytes (at most one
// less reaches the launcher).
constexpr size_t kCfgValueBuffer = 2048;

// A client that ends this soon after its start did not start (a missing
// runtime library, for example).
constexpr int32_t kDefaultClientStartCheckMs = 50;

// Members of the main dialog filled by InitCfg.
struct SLauncherConfig {
  std::wstring ExePath;     // the launcher executable
  std::wstring ExeDir;      // its folder, ending in '\'
  std::wstring ClientRoot;  // normally ends in "VantorClient\"
  std::string Website, Recharge, Forum, Service, QQ;
  std::wstring Web;
  std::string QueryServerURL, SelectServerURL;
  std::wstring DownloadURL, DXComponentsURL, FetchUserInfoURL;
  // Mirrors of DownloadURL ("Launcher" "DownloadMirrors": addresses
  // separated by ';' or blanks); each must serve the same publication.
  std::vector<std::string> DownloadMirrors;
  // The SHA-256 (hex) the DirectX archive must have before anything in it is
  // run ("Launcher" "DXComponentsSHA256"); empty: the archive must carry a
  // file signature by ArchivePublicKey, and with neither it is not taken.
  std::string DXComponentsSHA256;
  // The key the resource archive's signature file must be signed with
  // ("Launcher" "ArchivePublicKey", base64 of 32 bytes), and the DirectX
  // archive's when no DXComponentsSHA256 is set; none: the resource archive
  // is taken unauthenticated, with a warning. A value that is not such a
  // key stops the launcher at start (InitCfg fails): an update it cannot
  // check must not run as if none were asked for.
  std::optional<AssetArchive::SPublicKey> ArchivePublicKey;
  // The largest runtime-components archive the installer accepts, in MiB
  // ("Launcher" "MaxDXArchiveMB"; 1 to 4095, default 256): the archive is
  // held in memory whole.
  uint32_t MaxDXArchiveMB = kDefaultMaxDXArchiveMB;
  // The player's cap on the resource download in KiB per second ("Launcher"
  // "MaxDownloadKBps"); 0, the default: no cap. A negative value is an
  // error in the log and sets none. --limit-rate overrides it.
  uint32_t MaxDownloadKBps = 0;
  std::wstring ReportURL, ReportURL_360;
  int32_t ZoneID = -1;
  // "Launcher" "ClientStartCheckMs" (1 to 60000): how long a started client
  // must keep running to count as started; for clients slow to fail.
  uint32_t ClientStartCheckMs = kDefaultClientStartCheckMs;
  int32_t Platform = 0;
  int32_t Channel = 0;
  // The QQ launch report's service: address, application id and signing key
  // (section "ProcessReport": "QQReportURL", "QQAppID", "QQSignKey").
  std::string QQReportURL, QQAppID, QQSignKey;
  // "Launcher" "RequireHttps" (1: on; default 0): the archive, its mirrors,
  // the server query, the pages and the runtime components are taken only
  // over https; a plain http address among them is refused (logged, shown,
  // and cleared here, so that nothing is fetched from it), and no request
  // of the process goes out or is redirected over plain http.
  bool RequireHttps = false;
  // "Launcher" "TrustedCAFile": a PEM file of a CA trusted beside the
  // system's, for the hosts of the addresses above only (TrustedCAHosts);
  // a path relative to the launcher folder. A file that cannot be read
  // stops the launcher at start (InitCfg fails).
  std::string TrustedCAFile;
  std::vector<std::string> TrustedCAHosts;
};

struct SInitCfgContext {
  std::string commandLine;  // the command-line tail, for the channel 5 and 6 addresses
  std::string exePath;      // empty: the running executable
  CPathMng* pathMng = nullptr;  // initialised with the client root when given
  ILauncherHost* host = nullptr;
};

// Reads the configuration in the launcher's order. False when Launcher.cfg
// can be neither opened nor created, or the background image fails: the
// launcher cannot run. The channel's configuration step runs once Platform
// and Channel are read (channel 6 also fills login.WinId).
bool InitCfg(SLauncherConfig& cfg, SChannelLogin& login, const SInitCfgContext& ctx);

// Takes "ArchivePublicKey" (`value`, empty when not set) into the record.
// False when it is set but not base64 of 32 bytes: logged and shown.
bool ReadArchivePublicKey(SLauncherConfig& cfg, const std::string& value, ILauncherHost* host);

// Reads "RequireHttps" and "TrustedCAFile", holds the configured addresses
// to them (plain http ones refused when https is required; otherwise a
// warning for each address whose answers steer the client) and sets the
// HTTP client's transport settings. False when the CA file cannot be used:
// logged and shown.
bool ReadTransportSettings(SLauncherConfig& cfg, const CWinIniFile& ini, ILauncherHost* host);

// The log's settings: "OutLogCondition" and "OutDebugString" of section
// "ErrorLog" in the Launcher.cfg beside `exePath` (empty: the running
// executable). Without that file the log keeps nothing and still writes the
// debug output; a key missing from the file counts as 0.
SLogSettings ReadLogSettings(const std::string& exePath = {});

// The addresses of a "DownloadMirrors" value: separated by ';' or blanks
// (tabs too), empty pieces left out, an address named again left out.
std::vector<std::string> SplitMirrorList(const std::string& value);

// The client root (registry "DownLoadPath", else chosen and stored). Sets
// `fromRegistry` when it came from the registry.
std::wstring ChooseClientRoot(const std::wstring& exeDir, const CWinIniFile& ini, bool& fromRegistry);
