/*
 * Looks up one value in INI text by scanning it line by line, and wraps that scan for a file on
 * disk. GetPrivateProfileText reads the file whole under a size limit, hands the text to IniLookup
 * and falls back to the default when either step yields nothing. No text is kept between calls, so
 * each call reads the file again. The helpers return views into the text they are given; IniLookup
 * copies just the value it returns.
 */
#include "Platform/System/Ini.h"

#include "Platform/System/Diagnostics.h"
#include "Platform/System/File.h"

namespace Platform {
namespace {

// Also strips the '\r' that a CRLF file leaves at the end of each line.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Folds A-Z only, by adding 32 ('A' 65 becomes 'a' 97); UTF-8 bytes must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The length check keeps a lone quote from counting as both ends. Callers trim first, so blanks
// inside the quotes survive.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

std::optional<std::string> IniLookup(std::string_view text, std::string_view section,
                                     std::string_view key) {
  // A UTF-8 byte order mark would hide a '[' at the start of the first line.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string_view wantSection = Trim(section);
  const std::string_view wantKey = Trim(key);
  // Keys above the first header belong to no section and never match.
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // The second argument is a count: "[Main]" has ']' at 5, so 4 characters are taken. Without
      // a ']' the name runs to the line's end.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : close - 1));
      // A section that appears again later is searched too.
      inSection = EqualNoCase(name, wantSection);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    std::string_view name = Trim(line.substr(0, eq));
    if (!EqualNoCase(name, wantKey)) continue;
    // A key without '=' counts as present but empty, so the caller's default is not used.
    if (eq == std::string_view::npos) return std::string();
    return std::string(Unquote(Trim(line.substr(eq + 1))));
  }
  return std::nullopt;
}

std::string GetPrivateProfileText(std::string_view section, std::string_view key,
                                  std::string_view defaultValue, std::string_view path,
                                  size_t bufferSize) {
  std::string text;
  std::string value;
  std::optional<std::string> found;
  const ReadWholeResult read = ReadWholeFileUpTo(path, text, kMaxIniFileBytes);
  if (read == ReadWholeResult::Ok) found = IniLookup(text, section, key);
  if (read == ReadWholeResult::TooLarge)
    PLATFORM_ERROR("%.*s is larger than %llu bytes and is not read; [%.*s] %.*s takes its default",
                   static_cast<int>(path.size()), path.data(), static_cast<unsigned long long>(kMaxIniFileBytes),
                   static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()), key.data());
  // The default is trimmed like a value but keeps its quotes.
  value = found ? *found : std::string(Trim(defaultValue));
  // Must precede the cut: 0 - 1 would wrap to the largest size_t.
  if (bufferSize == 0) return {};
  if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  return value;
}

}  // namespace Platform
