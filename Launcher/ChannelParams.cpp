/*
 * Takes the launcher's command lines and the login page's text apart, then fills SChannelLogin or
 * builds web addresses from the pieces. Key lookups go through GetCmdParam, which steps over whole
 * characters where a trail byte could pass for a letter; the comma-separated ID/Key form has its
 * own simpler reader. A lookup that finds nothing gives an empty string, and the callers decide
 * whether that is a failure. Nothing here keeps state between calls, so results depend on the
 * arguments and the system's ANSI character set.
 */
#include "Launcher/ChannelParams.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "Launcher/JsonUtil.h"
#include "Platform/System/Text.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string Trimmed(std::string_view text) {
  // The end is looked up first: a text of blanks returns there, so the second search is certain to
  // find a character.
  size_t end = text.find_last_not_of(kBlanks);
  if (end == std::string_view::npos) return {};
  size_t begin = text.find_first_not_of(kBlanks);
  return std::string(text.substr(begin, end + 1 - begin));
}

bool IsAsciiAlnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Character sets in which a trail byte can look like an ASCII letter, so that a
// byte search must step over whole characters.
bool AnsiIsDoubleByte() {
  std::string cs = Platform::AnsiCharset();
  for (char& c : cs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The names are matched as substrings of the upper-cased set name, so "gbk" and a longer name
  // containing it both count.
  for (const char* name : {"GBK", "GB2312", "GB18030", "BIG5", "SHIFT_JIS", "SJIS", "CP936",
                           "CP932", "CP949", "CP950", "EUC-KR", "UHC"})
    if (cs.find(name) != std::string::npos) return true;
  return false;
}

// Length of the character that starts at `i` in a double-byte text.
size_t CharLength(std::string_view text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  // A lead byte that ends the text counts as one byte, so a cut-off character cannot carry the
  // walk past the end.
  if (lead < 0x81 || i + 1 >= text.size()) return 1;
  unsigned char second = static_cast<unsigned char>(text[i + 1]);
  // In the two-byte sets a trail byte is 0x40 or higher, so a digit in second place marks a
  // four-byte character.
  if (second >= 0x30 && second <= 0x39 && i + 3 < text.size()) return 4;  // GB18030
  return 2;
}

// find() that only accepts matches starting on a character boundary, and
// none starting after `last`. Where characters may be two bytes long the walk
// over whole characters starts at `boundary`, a known boundary at or before
// `from`: a caller that searches on from its last match walks the text once
// instead of once per match.
size_t FindAnsi(std::string_view text, std::string_view needle, size_t from, size_t boundary,
                bool doubleByte, size_t last = std::string_view::npos) {
  if (!doubleByte) {
    // The cut leaves room for a match starting exactly at `last`: with `last` 3 and a one-byte
    // needle, four bytes are searched.
    const size_t end = last < text.size() ? std::min(text.size(), last + needle.size()) : text.size();
    return text.substr(0, end).find(needle, from);
  }
  for (size_t i = boundary; i < text.size() && i <= last; i += CharLength(text, i))
    if (i >= from && (needle.empty() || text[i] == needle[0]) && text.compare(i, needle.size(), needle) == 0)
      return i;
  return std::string_view::npos;
}

}  // namespace

// Returns the trimmed value of the first `name` with no ASCII letter or digit before it and
// `separator` directly behind it; an empty terminator takes the rest of the text. In "uid=7&id=9"
// the name "id" is first met inside "uid" and passed over because of the "u", then found after
// "&", which gives "9". A missing key and an empty value both return an empty string.
std::string GetCmdParam(std::string_view text, std::string_view name, std::string_view separator,
                        std::string_view terminator) {
  if (name.empty()) return {};
  const bool doubleByte = AnsiIsDoubleByte();
  size_t p = 0;
  size_t boundary = 0;
  for (;;) {
    size_t i = FindAnsi(text, name, p, boundary, doubleByte);
    if (i == std::string_view::npos) return {};
    // `p` only sets the earliest next match; `boundary` stays on this one, because that position
    // is known to start a character.
    p = i + 1;
    boundary = i;
    if (i > 0 && IsAsciiAlnum(text[i - 1])) continue;
    // Only a separator right after the name counts, so the search for it
    // stops there: a text full of names without one stays a single walk.
    size_t sep = FindAnsi(text, separator, i, i, doubleByte, i + name.size());
    if (sep == std::string_view::npos || sep != i + name.size()) continue;
    size_t begin = sep + separator.size();
    size_t end = terminator.empty() ? std::string_view::npos
                                    : FindAnsi(text, terminator, begin, sep, doubleByte);
    if (end == std::string_view::npos) end = text.size();
    return Trimmed(text.substr(begin, end - begin));
  }
}

std::string GetTencentParam(std::string_view text, std::string_view name) {
  size_t i = text.find(name);
  if (name.empty() || i == std::string_view::npos) return {};
  // Whatever stands between the name and "=" is skipped and the value ends at the next comma: "ID
  // = 5,Key=k" gives "5" for "ID".
  size_t eq = text.find('=', i + name.size());
  if (eq == std::string_view::npos) return {};
  size_t end = text.find(',', eq + 1);
  if (end == std::string_view::npos) end = text.size();
  return Trimmed(text.substr(eq + 1, end - eq - 1));
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits
// behind it is copied as it stands, and "+" stays a plus sign.
std::string UrlDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

int32_t LeadingNumber(const std::string& text) {
  // strtoll stops at the first non-digit and saturates on overflow: "12ab" gives 12, a text
  // without a leading number gives 0, and a huge one ends at the int32_t limit.
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::string Utf8ToAnsi(std::string_view text) {
  // A failed conversion comes out as an empty string, so callers cannot tell it from a missing
  // value.
  return Platform::Utf8ToAnsi(text).value_or(std::string());
}

// Unescaping comes first, because the escapes carry UTF-8 bytes that can be converted only once
// they are whole again.
std::string DecodeWebText(std::string_view text) { return Utf8ToAnsi(UrlDecode(text)); }

// ID, Key and PROCPARA are required and checked in that order. `login` is filled along the way, so
// after false it may hold part of the values; ModelID and pfkey may be empty.
bool ParseTencentCmdLine(std::string_view cmdLine, int32_t channel, SChannelLogin& login) {
  if (cmdLine.empty()) return false;
  login.OpenId = GetTencentParam(cmdLine, "ID");
  if (login.OpenId.empty()) return false;
  login.OpenKey = GetTencentParam(cmdLine, "Key");
  if (login.OpenKey.empty()) return false;
  login.ProcPara = GetTencentParam(cmdLine, "PROCPARA");
  if (login.ProcPara.empty()) return false;
  login.ModelId = GetTencentParam(cmdLine, "ModelID");
  login.Pid = GetTencentParam(cmdLine, "PID");
  login.PfKey = GetTencentParam(cmdLine, "pfkey");
  // Without a PID the channel's own number is stored. With one, its leading number must equal the
  // channel: "12x" passes for channel 12, "13" does not.
  if (login.Pid.empty()) {
    login.Pid = std::to_string(channel);
    return true;
  }
  return LeadingNumber(login.Pid) == channel;
}

void ParseCmdLine360(std::string_view cmdLine, SChannelLogin& login) {
  login.UserName = GetCmdParam(cmdLine, "uid", ":", " ");
  login.AuthKey = GetCmdParam(cmdLine, "auth_key", ":", " ");
  login.ExtraInfo = GetCmdParam(cmdLine, "extraInfo", ":", " ");
}

// Expects a quoted JSON object with escaped inner quotes: "{\"code\":0,\"st\":\"abc\"}" loses its
// backslashes, then its first and last character, and `st` becomes abc. `cleaned` is filled before
// the checks, so the caller can log it after a failure.
ELenovoCmdLine ParseLenovoCmdLine(std::string_view cmdLine, std::string& cleaned, std::string& st) {
  cleaned.clear();
  for (char c : cmdLine)
    if (c != '\\') cleaned += c;
  // The outer pair of quotes goes too; the failure texts log what is parsed.
  if (cleaned.size() >= 2)
    cleaned = cleaned.substr(1, cleaned.size() - 2);
  else
    cleaned.clear();
  Json::Value root;
  if (!ParseJsonObject(cleaned, root)) return ELenovoCmdLine::NotJson;
  const Json::Value& code = root["code"];
  if (!IsJsonIntegerEqual(code, 0)) return ELenovoCmdLine::BadCode;
  // A missing "st" reads as null, which is not a string, so it ends here too.
  if (!root["st"].isString()) return ELenovoCmdLine::BadSt;
  st = root["st"].asString();
  return ELenovoCmdLine::Ok;
}

void BuildLenovoRequest(std::string_view fetchUserInfoURL, std::string_view st, std::string& url,
                        std::string& body) {
  size_t q = fetchUserInfoURL.find('?');
  if (q == std::string_view::npos) {
    url.clear();
    body = std::string(fetchUserInfoURL);
  } else {
    // The "?" itself is dropped: "U?a=1" with the token "T" gives the address "U" and the body
    // "a=1&token=T".
    url = std::string(fetchUserInfoURL.substr(0, q));
    body = std::string(fetchUserInfoURL.substr(q + 1));
  }
  body += "&token=";
  body += st;
}

std::string BuildNetbarWebAddress(std::string_view webAddress, std::string_view cmdLine) {
  size_t first = cmdLine.find('"');
  size_t last = cmdLine.rfind('"');
  // With a single quote mark first equals last, so only a text with at least two goes on.
  if (first == std::string_view::npos || first >= last) return std::string(webAddress);
  std::string_view q = cmdLine.substr(first + 1, last - first - 1);
  auto get = [&](const char* name) { return GetCmdParam(q, name, "=", "&"); };
  // A key absent from the command line is still sent, with an empty value.
  return std::string(webAddress) + "?netbar_id=" + get("netbar_id") + "&pc_mac=" + get("pc_mac") +
         "&position_id=" + get("position_id") + "&yun_game_id=" + get("yun_game_id") +
         "&fh_game_id=" + get("fh_game_id") + "&ssss=" + get("s");
}

std::string BuildTokenWebAddress(std::string_view webAddress, std::string_view cmdLine,
                                 SChannelLogin& login) {
  size_t dash = cmdLine.find('-');
  if (dash == std::string_view::npos || dash + 2 >= cmdLine.size()) return std::string(webAddress);
  std::string_view options = cmdLine.substr(dash);
  login.WinId = GetCmdParam(options, "--winid", "=", " ");
  std::string clientToken = GetCmdParam(options, "--clientToken", "=", " ");
  std::string token = GetCmdParam(options, "--token", "=", " ");
  std::string source = GetCmdParam(options, "--source", "=", " ");
  // Token and source together take precedence; clientToken is used only when one of them is
  // missing. WinId is already stored by now, whichever address is returned.
  if (!token.empty() && !source.empty())
    return std::string(webAddress) + "?token=" + token + "&source=" + source;
  if (clientToken.empty()) return std::string(webAddress);
  std::string_view file = clientToken;
  size_t sep = file.find_last_of("\\/");
  if (sep != std::string_view::npos) file = file.substr(sep + 1);
  size_t underscore = file.rfind('_');
  size_t dot = file.rfind('.');
  if (underscore == std::string_view::npos || dot == std::string_view::npos || underscore > dot)
    return std::string(webAddress);
  return std::string(webAddress) + "?client_token=" +
         std::string(file.substr(underscore + 1, dot - underscore - 1));
}

// Each channel overwrites only the fields it names, and a key missing from the text empties its
// field. Other channels and platforms leave `login` as it was.
void ApplyWebLogin(std::string_view loginText, int32_t platform, int32_t channel,
                   SChannelLogin& login) {
  if (platform != PLATFORM_CHANNEL) return;
  auto get = [&](const char* name) { return GetCmdParam(loginText, name, "=", "&"); };
  switch (channel) {
    case CHANNEL_LENOVO:
      login.UserName = DecodeWebText(get("username"));
      login.LoginTime = get("time");
      login.Fcm = get("fcm");
      login.Uid = get("uid");
      login.Token = get("token");
      login.Sign = get("sign");
      break;
    case CHANNEL_WEB_ACCOUNT: {
      // The client checks the flag over exactly this concatenation.
      std::string uid = get("uid");
      login.Fcm = get("fcm");
      login.AccountType = get("type");
      login.Expired = get("expired");
      // The values are joined undecoded and in this order: uid 7, username bob, time 100,
      // server_id 2, fcm 1, type 3 and expired 0 give "7bob1002130". Decoding or reordering them
      // would change the checked text.
      login.Token = uid + get("username") + get("time") + get("server_id") + login.Fcm +
                    login.AccountType + login.Expired;
      login.UserName = DecodeWebText(uid);
      login.Sign = get("flag");
      break;
    }
    case CHANNEL_NETBAR:
      login.UserName = DecodeWebText(get("username"));
      login.Fcm = get("fcm");
      login.Sign = get("sign");
      break;
    case CHANNEL_TOKEN:
      // The uid becomes the user name here; the Uid field is not touched.
      login.UserName = DecodeWebText(get("uid"));
      login.Fcm = get("fcm");
      login.VipLevel = get("vip_level");
      login.BindMobile = get("bind_mobile");
      login.Sign = get("flag");
      login.Token = get("token");
      break;
    default:
      break;
  }
}
