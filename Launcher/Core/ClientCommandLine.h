#pragma once
// The game client's command line and the administrator check before it is
// started.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Core/ChannelParams.h"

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

// The client's arguments are collected as wide text and quoted in it, once:
// the line is split as wide text, and quoting the ANSI bytes instead would
// take the trail byte 0x5C of a double-byte character (GBK) for a backslash
// that escapes the closing quote, letting the rest of a value out as switches
// of its own. Every value is one argument in its place, an empty one too.
class CClientArguments {
 public:
  // "-NAME value" with a value in ANSI text (the login record, a server
  // answer). A command line cannot carry a zero character: the value ends at
  // the first one, as the C formatting of the line ends it. A value that is
  // not valid in the ANSI character set is passed empty, in its place.
  CClientArguments& Ansi(const wchar_t* name, std::string_view value);
  CClientArguments& Wide(const wchar_t* name, std::wstring value);
  // Ansi, left out when the value is empty.
  CClientArguments& AnsiIfSet(const wchar_t* name, const std::string& value);
  std::vector<std::wstring> Take();

 private:
  std::vector<std::wstring> args_;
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
