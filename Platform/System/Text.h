#pragma once
// Text conversions between the three encodings the launcher handles:
//   ANSI - the narrow text of the system (Windows: the ANSI code page, here the
//          locale's character set from nl_langinfo(CODESET)),
//   wide - wchar_t text (UTF-32 on Linux),
//   UTF-8.
// The ANSI character set is read once per process after setlocale(LC_ALL, "").
// A plain "C"/POSIX locale reports ASCII; our narrow literals are UTF-8, so
// that case is taken as UTF-8 rather than losing every non-ASCII text.
// All functions are thread-safe (each call opens its own iconv descriptor).
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The charset name iconv uses for ANSI text ("UTF-8", "GBK", ...).
std::string AnsiCharset();
// Overrides the ANSI charset for the whole process; an empty name returns to
// the locale's. Used by tests and by hosts that know better than the locale.
void SetAnsiCharset(const std::string& charset);

// Converts between any two iconv charsets. nullopt when the input is not
// valid in `from` or cannot be represented in `to`.
std::optional<std::string> ConvertCharset(std::string_view text, const char* from, const char* to);

std::optional<std::string> WideToAnsi(std::wstring_view text);
std::optional<std::wstring> AnsiToWide(std::string_view text);
std::optional<std::string> WideToUtf8(std::wstring_view text);
std::optional<std::wstring> Utf8ToWide(std::string_view text);
std::optional<std::string> Utf8ToAnsi(std::string_view text);
std::optional<std::string> AnsiToUtf8(std::string_view text);

// Lossy forms for display and logging: invalid input gives an empty string.
std::string WideToAnsiOrEmpty(std::wstring_view text);
std::wstring AnsiToWideOrEmpty(std::string_view text);

}  // namespace Platform
