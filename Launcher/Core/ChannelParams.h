#pragma once
// The channel platforms' numbers, the login record the launcher keeps for the
// game client, and the text readers the channels' parsers share (each
// channel's own steps are in Launcher/Channels/).
// All texts are narrow (the ANSI character set) unless the name says wide.
#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t PLATFORM_QQ_HALL = 0;
constexpr int32_t PLATFORM_CHANNEL = 1;
constexpr int32_t CHANNEL_LENOVO = 2;
constexpr int32_t CHANNEL_360 = 3;
constexpr int32_t CHANNEL_WEB_ACCOUNT = 4;
constexpr int32_t CHANNEL_NETBAR = 5;
constexpr int32_t CHANNEL_TOKEN = 6;

// The player's channel login, passed to the game client. Owned by the main
// dialog; written on the main thread only (the Lenovo answer is applied there
// too, see UserInfoRequest.h), so it needs no lock.
struct SChannelLogin {
  std::string OpenId, OpenKey, ProcPara, ModelId, Pid, PfKey;
  std::string UserName, Fcm, Uid, LoginTime, Token, Sign;
  std::string AuthKey, ExtraInfo;
  std::string AccountType, Expired;
  std::string WinId, VipLevel, BindMobile;
};

// The value after `name` + `separator` up to `terminator` (or the end), trimmed;
// a name only counts where it does not follow an ASCII letter or digit and is
// followed directly by the separator. Empty when not found.
std::string GetCmdParam(std::string_view text, std::string_view name, std::string_view separator,
                        std::string_view terminator);
// The QQ hall's form: the first occurrence of `name` anywhere (no word rule),
// then the text after the next "=" up to the next ",", trimmed.
std::string GetTencentParam(std::string_view text, std::string_view name);
// "%hh" -> the byte; everything else (a stray "%", "+") is copied unchanged.
std::string UrlDecode(std::string_view text);
// The leading decimal number as atoi reads it (blanks, a sign, digits; 0
// when there is none), held to the 32-bit range instead of overflowing.
int32_t LeadingNumber(const std::string& text);
// UTF-8 -> ANSI; empty when the text cannot be converted.
std::string Utf8ToAnsi(std::string_view text);
// UrlDecode then Utf8ToAnsi: how the launcher reads names sent by web pages.
std::string DecodeWebText(std::string_view text);
