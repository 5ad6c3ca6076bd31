// The Windows command-line rules and this process's own command line.
#include "Platform/System/File.h"
#include "Platform/System/Shell.h"

namespace Platform {
namespace {

template <class Char>
bool IsBlank(Char c) {
  return c == Char(' ') || c == Char('\t');
}

// CommandLineToArgvW's loop for the arguments after the program name. The
// quote state counts quotes modulo 3: 0 outside a block, 1 inside; a quote
// inside a block makes 2, which ends the block unless a third quote follows
// directly, which is a literal quote (and leaves the block ended).
template <class Char>
std::vector<std::basic_string<Char>> SplitArguments(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> args;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i])) ++i;
  if (i == n) return args;
  std::basic_string<Char> current;
  int quotes = 0;
  size_t backslashes = 0;
  while (i < n) {
    const Char c = line[i];
    if (IsBlank(c) && quotes == 0) {
      args.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (i < n && IsBlank(line[i])) ++i;
      if (i == n) return args;
    } else if (c == Char('\\')) {
      current.push_back(c);
      ++backslashes;
      ++i;
    } else if (c == Char('"')) {
      // The backslashes were copied as they came; half of them stay.
      current.resize(current.size() - backslashes / 2);
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        current.back() = Char('"');  // the last backslash escaped this quote
      }
      backslashes = 0;
      ++i;
      for (; i < n && line[i] == Char('"'); ++i) {
        if (++quotes == 3) {
          current.push_back(Char('"'));
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      current.push_back(c);
      backslashes = 0;
      ++i;
    }
  }
  args.push_back(std::move(current));
  return args;
}

template <class Char>
bool NeedsQuotes(std::basic_string_view<Char> argument) {
  for (Char c : argument)
    if (IsBlank(c) || c == Char('"')) return true;
  return argument.empty();
}

template <class Char>
std::basic_string<Char> Quote(std::basic_string_view<Char> argument) {
  if (!NeedsQuotes(argument)) return std::basic_string<Char>(argument);
  std::basic_string<Char> out(1, Char('"'));
  size_t backslashes = 0;
  for (Char c : argument) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; others stay.
    out.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
    out.push_back(c);
    backslashes = 0;
  }
  out.append(backslashes * 2, Char('\\'));  // they stand before the closing quote
  out.push_back(Char('"'));
  return out;
}

template <class Char>
std::basic_string<Char> Join(const std::vector<std::basic_string<Char>>& args) {
  std::basic_string<Char> line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(Char(' '));
    line += Quote(std::basic_string_view<Char>(args[i]));
  }
  return line;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  return SplitArguments(commandLine);
}

std::vector<std::wstring> SplitCommandLine(std::wstring_view commandLine) {
  return SplitArguments(commandLine);
}

std::string QuoteArgument(std::string_view argument) { return Quote(argument); }

std::wstring QuoteArgument(std::wstring_view argument) { return Quote(argument); }

std::string JoinCommandLine(const std::vector<std::string>& args) { return Join(args); }

std::wstring JoinCommandLine(const std::vector<std::wstring>& args) { return Join(args); }

std::vector<std::string> ProcessArguments() {
  // /proc files report no size: read until a short read.
  std::string raw;
  File file;
  if (file.Open("/proc/self/cmdline", FileAccess::Read, FileDisposition::OpenExisting)) {
    char chunk[4096];
    size_t got;
    while ((got = file.Read(chunk, sizeof chunk)) > 0) {
      raw.append(chunk, got);
      if (got < sizeof chunk) break;
    }
  }
  // Each argument ends with a zero byte (an empty one is a lone zero).
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

std::string CommandLineTail() {
  std::vector<std::string> args = ProcessArguments();
  if (!args.empty()) args.erase(args.begin());
  return JoinCommandLine(args);
}

}  // namespace Platform
