// The Windows command-line rules (Platform::SplitCommandLine), which split
// the command line the channel platforms start the launcher with and the
// parameters of every program the launcher starts. The input is split as a
// command line, narrow and wide alike; and JoinCommandLine of any list must
// split back into that list: of the list just split, and of the input cut
// at its zero bytes into arguments of any content.
#include <vector>

#include "Platform/System/Shell.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckRoundTrip(const std::vector<std::string>& args) {
  const std::string line = Platform::JoinCommandLine(args);
  FUZZ_CHECK(Platform::SplitCommandLine(line) == args);
}

std::wstring Widen(std::string_view text) {
  std::wstring wide;
  for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
  return wide;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = Fuzz::AsText(data, size);

  const std::vector<std::string> split = Platform::SplitCommandLine(text);
  size_t bytes = 0;
  for (const std::string& arg : split) bytes += arg.size();
  FUZZ_CHECK(bytes <= text.size());
  // The wide rules are the same rules: byte for byte the same arguments.
  const std::vector<std::wstring> wide = Platform::SplitCommandLine(std::wstring_view(Widen(text)));
  FUZZ_CHECK(wide.size() == split.size());
  for (size_t i = 0; i < split.size(); ++i) FUZZ_CHECK(wide[i] == Widen(split[i]));
  CheckRoundTrip(split);

  std::vector<std::string> args;
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  CheckRoundTrip(args);
  return 0;
}
