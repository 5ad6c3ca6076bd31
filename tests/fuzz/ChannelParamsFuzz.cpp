// The channel platforms' command lines and the texts web pages hand over:
// GetCmdParam, GetTencentParam and UrlDecode, and the readers built on them
// (the QQ hall's, 360's and Lenovo's command lines, the netbar and token
// login addresses, the web login texts). The input's first line may name a
// parameter to look for ("name<TAB>separator<TAB>terminator"); the rest is
// the command line. Each input is read under a single-byte and a double-byte
// ANSI character set, as the launcher runs under either.
#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Channels/ChannelFamilies.h"
#include "Platform/System/Text.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

bool Trimmed(const std::string& value) {
  return value.empty() ||
         (kBlanks.find(value.front()) == std::string_view::npos && kBlanks.find(value.back()) == std::string_view::npos);
}

// A parameter's value is a trimmed piece of the text.
void CheckParam(std::string_view text, const std::string& value) {
  FUZZ_CHECK(Trimmed(value));
  FUZZ_CHECK(text.find(value) != std::string_view::npos);
}

void ReadParams(std::string_view text, std::string_view name, std::string_view separator,
                std::string_view terminator, bool singleByte) {
  const std::string value = GetCmdParam(text, name, separator, terminator);
  CheckParam(text, value);
  if (singleByte && !terminator.empty()) FUZZ_CHECK(value.find(terminator) == std::string::npos);
  for (const char* n : {"uid", "auth_key", "--winid", "netbar_id", "s"}) {
    CheckParam(text, GetCmdParam(text, n, "=", "&"));
    CheckParam(text, GetCmdParam(text, n, ":", " "));
  }
  CheckParam(text, GetTencentParam(text, name));
  CheckParam(text, GetTencentParam(text, "PROCPARA"));

  const std::string decoded = UrlDecode(text);
  FUZZ_CHECK(decoded.size() <= text.size());
  if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == text);
  (void)DecodeWebText(text);
}

void ReadChannels(std::string_view cmdLine) {
  SChannelLogin login;
  if (ParseTencentCmdLine(cmdLine, PLATFORM_CHANNEL, login))
    FUZZ_CHECK(!login.OpenId.empty() && !login.OpenKey.empty() && !login.ProcPara.empty());
  ParseCmdLine360(cmdLine, login);
  std::string cleaned, st;
  if (ParseLenovoCmdLine(cmdLine, cleaned, st) != ELenovoCmdLine::Ok) FUZZ_CHECK(st.empty());
  FUZZ_CHECK(cleaned.size() <= cmdLine.size());
  std::string url, body;
  BuildLenovoRequest(cmdLine, st, url, body);
  const std::string netbar = BuildNetbarWebAddress("http://login.example/", cmdLine);
  FUZZ_CHECK(netbar.starts_with("http://login.example/"));
  const std::string token = BuildTokenWebAddress("http://login.example/", cmdLine, login);
  FUZZ_CHECK(token.starts_with("http://login.example/"));
  for (int32_t channel : {CHANNEL_LENOVO, CHANNEL_WEB_ACCOUNT, CHANNEL_NETBAR, CHANNEL_TOKEN})
    ApplyWebLogin(cmdLine, PLATFORM_CHANNEL, channel, login);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = Fuzz::AsText(data, size);
  std::string_view name = "ID", separator = "=", terminator = ",";
  if (const size_t tab = text.find('\t'); tab != std::string_view::npos && tab < text.find('\n')) {
    std::string_view query = Fuzz::TakeLine(text);
    name = query.substr(0, query.find('\t'));
    query.remove_prefix(name.size() + 1);
    separator = query.substr(0, query.find('\t'));
    terminator = query.substr(std::min(query.size(), separator.size() + 1));
  }
  for (const char* charset : {"UTF-8", "GBK"}) {
    Platform::SetAnsiCharset(charset);
    ReadParams(text, name, separator, terminator, charset[0] == 'U');
    ReadChannels(text);
  }
  return 0;
}
