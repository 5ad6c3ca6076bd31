/*
 * Builds the text that starts the game client. CClientArguments gathers switches and values as
 * wide strings, the channel's table row supplies the login ones, and JoinCommandLine quotes each
 * group. BuildClientCommandLine then puts the groups together in a fixed order.
 */
#include "Launcher/Core/ClientCommandLine.h"

#include <utility>

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/Channels/ChannelDescriptor.h"
#include "Platform/System/Machine.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

// The cut at the first zero comes before the conversion, so bytes behind it cannot make the value
// invalid. On failure the log names the switch but not the value, and the empty string keeps the
// switch paired with an argument.
CClientArguments& CClientArguments::Ansi(const wchar_t* name, std::string_view value) {
  value = value.substr(0, value.find('\0'));
  std::optional<std::wstring> wide = Platform::AnsiToWide(value);
  if (!wide)
    LOG_ERROR("the value of the client's switch %ls is not valid in the character set %s; the client gets it empty",
              name, Platform::AnsiCharset().c_str());
  return Wide(name, wide.value_or(std::wstring()));
}

CClientArguments& CClientArguments::Wide(const wchar_t* name, std::wstring value) {
  // The view points into the by-value parameter, which lives until the return; emplace_back copies
  // the part it needs.
  std::wstring_view text(value);
  args_.emplace_back(name);
  args_.emplace_back(text.substr(0, text.find(L'\0')));
  return *this;
}

CClientArguments& CClientArguments::AnsiIfSet(const wchar_t* name, const std::string& value) {
  return value.empty() ? *this : Ansi(name, value);
}

// Moves the list out, so it is the last call of a chain.
std::vector<std::wstring> CClientArguments::Take() { return std::move(args_); }

std::vector<std::wstring> BuildLoginArguments(int32_t platform, int32_t channel, const SChannelLogin& login,
                                              int64_t serialNumber) {
  // A row without a clientArguments function yields no login arguments.
  const SChannelDescriptor& row = FindChannel(platform, channel);
  return row.clientArguments ? row.clientArguments(login, serialNumber) : std::vector<std::wstring>{};
}

std::wstring BuildClientCommandLine(const SClientLaunch& launch) {
  // Stands in for a null Login, and is static so that the reference stays valid; the channel's
  // function then sees empty fields.
  static const SChannelLogin kNoLogin;
  const SChannelLogin& login = launch.Login ? *launch.Login : kNoLogin;
  using Platform::JoinCommandLine;
  const std::wstring loginPart =
      JoinCommandLine(BuildLoginArguments(launch.Platform, launch.Channel, login, launch.SerialNumber));
  const std::wstring serverPart = JoinCommandLine(
      CClientArguments()
          .Ansi(L"-GSIP", launch.ServerIp)
          .Wide(L"-GSPORT", std::to_wstring(static_cast<unsigned>(launch.ServerPort)))
          .Take());
  std::wstring downloadPart;
  // Both switches depend on the downloader alone: with one present, an empty DownloadURL is still
  // passed as an empty argument. An empty ReportURL, in contrast, drops its switch altogether.
  if (launch.HasDownloader)
    downloadPart = JoinCommandLine(CClientArguments()
                                       .Wide(L"-HTTP", launch.DownloadURL)
                                       .Wide(L"-CDRATE", std::to_wstring(launch.MeasuredRate))
                                       .Take()) +
                   L" ";
  const std::wstring reportPart =
      launch.ReportURL.empty() ? std::wstring() : JoinCommandLine(CClientArguments().Wide(L"-PRHTTP", launch.ReportURL).Take());
  // With platform 1, channel 2 and only a server part, the line has two blanks before -GSIP and
  // two at its end, one for each side of an empty part.
  return L"-PF " + std::to_wstring(launch.Platform) + L" -CH " + std::to_wstring(launch.Channel) + L" " +
         loginPart + L" " + serverPart + L" " + downloadPart + L" " + reportPart;
}

// The parts are simply joined, so clientRoot must already end with a path separator.
std::wstring ClientExecutablePath(const std::wstring& clientRoot) {
  return clientRoot + L"System\\VantorClient.exe";
}

bool IsRunAsAdmin() { return Platform::IsProcessElevated(); }
