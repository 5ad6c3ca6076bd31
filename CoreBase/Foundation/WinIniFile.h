#pragma once
// The INI access class over the private-profile reader (Windows rules: names
// compared without case, first match wins, blanks trimmed, one pair of quotes
// removed). Plain files only: the scrambled form is not read.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t E_INVALIDARG_RESULT = static_cast<int32_t>(0x80070057);
constexpr int32_t E_FAIL_RESULT = static_cast<int32_t>(0x80004005);

// The longest path Open accepts.
constexpr size_t kIniPathLimit = 519;

class CWinIniFile {
 public:
  // Empty path or one longer than kIniPathLimit: E_INVALIDARG. A file larger than Platform::kMaxIniFileBytes:
  // E_FAIL (logged). A missing file is created empty (E_FAIL when that fails). Then the path is stored; 0.
  int32_t Open(const char* path);
  // Clears the buffer and reads the value (empty when missing); an empty
  // value becomes `defaultText` when given. Returns the length in the buffer.
  size_t GetString(char* buffer, size_t size, const char* section, const char* key,
                   const char* defaultText = nullptr) const;
  std::string GetString(const char* section, const char* key, size_t bufferSize = 2048,
                        const char* defaultText = nullptr) const;
  // The leading decimal number of the value as strtol reads it; empty -> default.
  int32_t GetInt(const char* section, const char* key, int32_t defaultValue) const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
