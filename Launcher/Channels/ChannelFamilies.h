#pragma once
// Each channel family's steps and readers, one .cpp per family; the table
// (ChannelTable.cpp) names the steps in its rows. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Launcher/Channels/ChannelDescriptor.h"

// ---- QQ game hall (QqHallChannel.cpp) ----

// The hall's command line into the login record. False when the command
// line is empty, ID/Key/PROCPARA is missing, or PID names another channel
// than `channel`. An empty PID becomes the channel number.
bool ParseTencentCmdLine(std::string_view cmdLine, int32_t channel, SChannelLogin& login);
// Reads the command line into the login record. On failure shows and logs
// "无效的启动参数（cmdline=%s）", runs the close command and returns false.
bool Tencent_GetCmdParmFromString(const std::string& cmdLine, int32_t channel, SChannelLogin& login,
                                  ILauncherHost& host);
// The command line, the hall connection, the QQ launch report.
bool QqHallStartup(const SChannelStartupStep& step);
std::vector<std::wstring> QqHallArguments(const SChannelLogin& login, int64_t serialNumber);

// ---- Lenovo game box (LenovoChannel.cpp) ----

// The game box's command line: a quoted JSON object whose inner quotes are
// escaped. `cleaned` receives the text with backslashes and the outer
// characters removed. On success `st` holds the "st" member.
enum class ELenovoCmdLine { Ok, NotJson, BadCode, BadSt };
ELenovoCmdLine ParseLenovoCmdLine(std::string_view cmdLine, std::string& cleaned, std::string& st);
// The request: FetchUserInfoURL split at its first "?" into address and
// body, the body followed by "&token=" and st.
void BuildLenovoRequest(std::string_view fetchUserInfoURL, std::string_view st, std::string& url,
                        std::string& body);
// Checks the command line and starts the user-information request
// (userInfoReady becomes 0). False, with the status "获取用户信息失败" and an
// error logged, when the command line is unusable or the request cannot start.
bool GetUserInfo_Lenovo_GameBox(const std::string& cmdLine, const SLauncherConfig& cfg,
                                CUserInfoRequest& request, int32_t& userInfoReady, ILauncherHost& host);
// With a command line: the user-information request, polled by the dialog.
bool LenovoStartup(const SChannelStartupStep& step);
void LenovoWebLogin(std::string_view loginText, SChannelLogin& login);
std::vector<std::wstring> LenovoArguments(const SChannelLogin& login, int64_t serialNumber);

// ---- 360 game platform (Channel360.cpp) ----

// The platform's blank-separated name:value pairs.
void ParseCmdLine360(std::string_view cmdLine, SChannelLogin& login);
// Reads uid, auth_key and extraInfo and logs the (masked) command line;
// nothing is checked.
void ParseUserInfo_CLM360(const std::string& cmdLine, SChannelLogin& login);
// Reads "ProcessReport" "ReportURL_360".
void Config360(const SChannelConfigStep& step);
// The command line, then the event "downloader_start".
bool Startup360(const SChannelStartupStep& step);
std::vector<std::wstring> Arguments360(const SChannelLogin& login, int64_t serialNumber);
// Starts the platform's program again (registry "App Paths\360Game.exe").
void ReopenPlatform360();

// ---- web-login channels: account (4), net bar (5), token (6) (WebLoginChannels.cpp) ----

void WebAccountWebLogin(std::string_view loginText, SChannelLogin& login);
std::vector<std::wstring> WebAccountArguments(const SChannelLogin& login, int64_t serialNumber);

// The login page address built from the current address and the command
// line's quoted query fragment; unchanged when the command line has not
// that form.
std::string BuildNetbarWebAddress(std::string_view webAddress, std::string_view cmdLine);
void NetbarConfig(const SChannelConfigStep& step);
void NetbarWebLogin(std::string_view loginText, SChannelLogin& login);
std::vector<std::wstring> NetbarArguments(const SChannelLogin& login, int64_t serialNumber);

// The login page address built from the --token/--source or --clientToken
// options; unchanged when there are none usable. Fills `login.WinId`.
std::string BuildTokenWebAddress(std::string_view webAddress, std::string_view cmdLine,
                                 SChannelLogin& login);
void TokenConfig(const SChannelConfigStep& step);
// The uninstall entry of the token channel; an existing entry is kept.
inline constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vantor";
void RegisterUninstallEntry(const SLauncherConfig& cfg);
bool TokenStartup(const SChannelStartupStep& step);
void TokenWebLogin(std::string_view loginText, SChannelLogin& login);
std::vector<std::wstring> TokenArguments(const SChannelLogin& login, int64_t serialNumber);
