// The private-profile reader every Launcher.cfg value goes through. The
// input's first line is the section and key to look up ("section]key"); the
// rest is the file. The keys the launcher reads are looked up as well. A
// value found is a piece of one line of the file, trimmed.
#include <array>
#include <utility>

#include "Platform/System/Ini.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::array<std::pair<const char*, const char*>, 8> kLauncherKeys{{
    {"Launcher", "DownloadURL"},
    {"Launcher", "Web"},
    {"Launcher", "ZoneID"},
    {"Launcher", "Platform"},
    {"WebURL", "Website"},
    {"ProcessReport", "ReportURL"},
    {"ProcessReport", "QQSignKey"},
    {"Launcher", "DefaultClientRootPath"},
}};

void Lookup(std::string_view text, std::string_view section, std::string_view key) {
  const std::optional<std::string> value = Platform::IniLookup(text, section, key);
  if (!value) return;
  FUZZ_CHECK(value->find('\n') == std::string::npos);
  FUZZ_CHECK(text.find(*value) != std::string_view::npos);
  FUZZ_CHECK(value->size() < text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = Fuzz::AsText(data, size);
  const std::string_view query = Fuzz::TakeLine(text);
  const size_t split = query.find(']');
  const std::string_view section = query.substr(0, split);
  const std::string_view key = split == std::string_view::npos ? std::string_view() : query.substr(split + 1);
  Lookup(text, section, key);
  for (const auto& [s, k] : kLauncherKeys) Lookup(text, s, k);
  return 0;
}
