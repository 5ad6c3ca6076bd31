#pragma once
// Private-profile (INI) reading with the Windows rules: section and key names
// are compared without regard to ASCII case, the first match wins, blanks
// around names and values are trimmed, and one pair of enclosing quotes
// (double or single) is removed from a value. Lines starting with ';' are
// comments; a value keeps everything after the first '=' (a ';' inside it is
// part of the value, as in GetPrivateProfileString).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The value of `key` in `section` of the INI text, or nullopt when absent.
std::optional<std::string> IniLookup(std::string_view text, std::string_view section,
                                     std::string_view key);

// Launcher.cfg holds about twenty keys whose values reach the launcher in
// 2048-byte buffers: under 64 KiB even with every value full. 1 MiB leaves
// room for comments and sections of other tools, and is still cheap to read
// once per key. A larger file is not read (an error is reported).
constexpr uint64_t kMaxIniFileBytes = uint64_t{1} << 20;

// GetPrivateProfileString on a file: the value, or `defaultValue` when the
// file, the section or the key is missing, or the file is over
// kMaxIniFileBytes; cut to `bufferSize` - 1 bytes.
std::string GetPrivateProfileText(std::string_view section, std::string_view key,
                                  std::string_view defaultValue, std::string_view path,
                                  size_t bufferSize);

}  // namespace Platform
