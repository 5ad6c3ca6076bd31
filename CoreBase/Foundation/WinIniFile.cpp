#include "CoreBase/Foundation/WinIniFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CoreBase/Foundation/LogSystem.h"
#include "Platform/System/File.h"
#include "Platform/System/Ini.h"
#include "Platform/System/Path.h"

int32_t CWinIniFile::Open(const char* path) {
  if (path == nullptr || *path == '\0') return E_INVALIDARG_RESULT;
  // The path field holds 519 characters; a longer path is refused, never cut
  // short to name another file.
  if (std::strlen(path) > kIniPathLimit) return E_INVALIDARG_RESULT;
  // A file over the reader's limit would read as empty, every key taking its
  // default: it is refused here, so the caller says which file is wrong.
  if (Platform::FileSize(path) > static_cast<int64_t>(Platform::kMaxIniFileBytes)) {
    LOG_ERROR("%s is larger than %llu bytes: it is not an INI file of ours", path,
              static_cast<unsigned long long>(Platform::kMaxIniFileBytes));
    return E_FAIL_RESULT;
  }
  if (!Platform::FileExists(path)) {
    Platform::File f;
    if (!f.Open(path, Platform::FileAccess::Write, Platform::FileDisposition::OpenAlways)) {
      return E_FAIL_RESULT;
    }
  }
  path_ = path;
  return 0;
}

std::string CWinIniFile::GetString(const char* section, const char* key, size_t bufferSize,
                                   const char* defaultText) const {
  std::string value = Platform::GetPrivateProfileText(section, key, "", path_, bufferSize);
  if (value.empty() && defaultText != nullptr) {
    value = defaultText;
    if (bufferSize > 0 && value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  }
  return value;
}

size_t CWinIniFile::GetString(char* buffer, size_t size, const char* section, const char* key,
                              const char* defaultText) const {
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  std::string value = GetString(section, key, size, defaultText);
  std::memcpy(buffer, value.data(), value.size());
  return value.size();
}

int32_t CWinIniFile::GetInt(const char* section, const char* key, int32_t defaultValue) const {
  std::string value = GetString(section, key, 1024);
  if (value.empty()) return defaultValue;
  // strtol of a 32-bit long saturates; ours is 64-bit, so hold the value to
  // the range the setting is read into instead of letting it wrap.
  const long number = std::strtol(value.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long>(number, INT32_MIN, INT32_MAX));
}
