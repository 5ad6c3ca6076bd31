#pragma once
// The game client's command line and the administrator check before it is
// started.
#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/ChannelParams.h"

struct SClientLaunch {
  int32_t Platform = 0;
  int32_t Channel = 0;
  const SChannelLogin* Login = nullptr;
  // The serial number the QQ hall line carries; nothing in the launcher
  // obtains one, so it is 0.
  int64_t SerialNumber = 0;
  std::string ServerIp;
  uint16_t ServerPort = 65535;
  bool HasDownloader = false;  // the resource downloader exists
  std::wstring DownloadURL;
  int32_t MeasuredRate = -1;   // the downloader's measured rate
  std::wstring ReportURL;
};

// The login part's switches and values for the platform and channel, one
// argument each (empty when the platform or channel has no login part).
std::vector<std::wstring> BuildLoginArguments(int32_t platform, int32_t channel, const SChannelLogin& login,
                                              int64_t serialNumber);
// "-PF %d -CH %d %s %s %s %s": platform, channel, login, server, download and
// report parts; the blanks of empty parts stay. Each value is quoted by the
// Windows rules on the wide text when it needs it (empty, blank, tab, quote),
// so the client's split gives every value back whole and in its place.
std::wstring BuildClientCommandLine(const SClientLaunch& launch);
// ClientRoot + "System\VantorClient.exe".
std::wstring ClientExecutablePath(const std::wstring& clientRoot);

// Whether the launcher runs with administrator rights; false when unknown.
bool IsRunAsAdmin();
