#include "Launcher/Core/ChannelParams.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "Platform/System/Text.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string Trimmed(std::string_view text) {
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
  for (const char* name : {"GBK", "GB2312", "GB18030", "BIG5", "SHIFT_JIS", "SJIS", "CP936",
                           "CP932", "CP949", "CP950", "EUC-KR", "UHC"})
    if (cs.find(name) != std::string::npos) return true;
  return false;
}

// Length of the character that starts at `i` in a double-byte text.
size_t CharLength(std::string_view text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x81 || i + 1 >= text.size()) return 1;
  unsigned char second = static_cast<unsigned char>(text[i + 1]);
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
    const size_t end = last < text.size() ? std::min(text.size(), last + needle.size()) : text.size();
    return text.substr(0, end).find(needle, from);
  }
  for (size_t i = boundary; i < text.size() && i <= last; i += CharLength(text, i))
    if (i >= from && (needle.empty() || text[i] == needle[0]) && text.compare(i, needle.size(), needle) == 0)
      return i;
  return std::string_view::npos;
}

}  // namespace

std::string GetCmdParam(std::string_view text, std::string_view name, std::string_view separator,
                        std::string_view terminator) {
  if (name.empty()) return {};
  const bool doubleByte = AnsiIsDoubleByte();
  size_t p = 0;
  size_t boundary = 0;
  for (;;) {
    size_t i = FindAnsi(text, name, p, boundary, doubleByte);
    if (i == std::string_view::npos) return {};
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
  size_t eq = text.find('=', i + name.size());
  if (eq == std::string_view::npos) return {};
  size_t end = text.find(',', eq + 1);
  if (end == std::string_view::npos) end = text.size();
  return Trimmed(text.substr(eq + 1, end - eq - 1));
}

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
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

std::string Utf8ToAnsi(std::string_view text) {
  return Platform::Utf8ToAnsi(text).value_or(std::string());
}

std::string DecodeWebText(std::string_view text) { return Utf8ToAnsi(UrlDecode(text)); }
