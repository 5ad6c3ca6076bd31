/*
 * Finds the Documents folder by scanning the user-dirs file line by line, falling back to a fixed
 * name under the home folder. Paths lose their trailing slashes before they are compared, so
 * spelling differences there do not matter.
 */
#include "Platform/System/UserFolders.h"

#include <string_view>

#include "Platform/System/File.h"
#include "Platform/System/Path.h"

namespace Platform {
namespace {

// Stops at one character, so the root "/" survives.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// XDG_DOCUMENTS_DIR="$HOME/Docs" or ="/abs/path" (the only two forms the
// user-dirs format allows); nullopt when the line is missing or malformed.
std::optional<std::string> ReadUserDirsEntry(const std::string& file, const std::string& home) {
  std::string text;
  if (!ReadWholeFile(file, text)) return std::nullopt;
  constexpr std::string_view kName = "XDG_DOCUMENTS_DIR=";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos || !line.substr(lead).starts_with(kName)) continue;
    std::string_view value = line.substr(lead + kName.size());
    // The first line with the name decides: a malformed value ends the search, and later entries
    // are not tried.
    if (value.size() < 2 || value.front() != '"') return std::nullopt;
    size_t close = value.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    value = value.substr(1, close - 1);
    // Skips the five characters of $HOME: with home /home/u, "$HOME/Docs" gives /home/u/Docs, and
    // "$HOME/" gives /home/u, which the caller treats as disabled.
    if (value.starts_with("$HOME")) return WithoutTrailingSlash(home + std::string(value.substr(5)));
    if (value.starts_with("/")) return WithoutTrailingSlash(std::string(value));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DocumentsDir() {
  std::string home = WithoutTrailingSlash(HomeDir());
  if (home.empty()) return std::nullopt;
  std::string config = WithoutTrailingSlash(ConfigHomeDir());
  if (auto entry = ReadUserDirsEntry(config + "/user-dirs.dirs", home)) {
    // In the user-dirs rules a folder equal to $HOME means "disabled".
    if (*entry != home) return entry;
  }
  return home + "/Documents";
}

}  // namespace Platform
