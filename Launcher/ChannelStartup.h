#pragma once
// The channel steps of the main dialog's start-up and the web login notice.
// Main thread only; the dialog passes its records and itself as the host.
#include <cstdint>
#include <string>

#include "Launcher/ChannelParams.h"

class ILauncherHost;
class CUserInfoRequest;
struct SLauncherConfig;

// QQ hall: reads the command line into the login record. On failure shows and
// logs "无效的启动参数（cmdline=%s）", runs the close command and returns false.
bool Tencent_GetCmdParmFromString(const std::string& cmdLine, int32_t channel, SChannelLogin& login,
                                  ILauncherHost& host);

// 360: reads uid, auth_key and extraInfo; nothing is checked.
void ParseUserInfo_CLM360(const std::string& cmdLine, SChannelLogin& login);

// Lenovo game box with a command line: checks it and starts the user
// information request (userInfoReady becomes 0). False, with the status
// "获取用户信息失败" and an error logged, when the command line is unusable or
// the request cannot start. On true the dialog starts its timer 1 to poll.
bool GetUserInfo_Lenovo_GameBox(const std::string& cmdLine, const SLauncherConfig& cfg,
                                CUserInfoRequest& request, int32_t& userInfoReady, ILauncherHost& host);

// The web login page's notice: logs it and takes the channel's values. True
// when the client is to be started now (platform 1).
bool OnLoginSuccessFromWeb(const std::string& loginText, int32_t platform, int32_t channel,
                           SChannelLogin& login);
