// The Windows command-line rules: splitting, quoting, and this process's own
// command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"
#include "tests/Platform/ProbeRecord.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/TempDir.h"

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* line;
  Args args;
};

// What CommandLineToArgvW gives for the text after the program name.
const SplitCase kSplitCases[] = {
    {"", {}},
    {" \t ", {}},
    {"a b\t\tc ", {"a", "b", "c"}},
    {"\"a b\" c", {"a b", "c"}},
    {"a\"b c\"d", {"ab cd"}},                                // quotes open and close inside a word
    {"\"\"", {""}},                                          // an empty argument
    {"a \"\" b \"\"", {"a", "", "b", ""}},
    {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},                     // backslashes not before a quote are literal
    {"a\\\"b", {"a\"b"}},                                    // 2n+1 backslashes: n and a literal quote
    {"a\\\\\\\"b", {"a\\\"b"}},
    {"a\\\\\"b c\"", {"a\\b c"}},                            // 2n backslashes: n, and the quote opens a block
    {"\"C:\\Program Files\\x\\\\\" y", {"C:\\Program Files\\x\\", "y"}},
    {"\"C:\\Program Files\\x\\\" y", {"C:\\Program Files\\x\" y"}},  // \" inside quotes is a quote
    {"a\"b\"\" c d", {"ab\"", "c", "d"}},                    // "" inside a block: a quote, and the block ends
    {"\"a\"\"b\"", {"a\"b"}},
    {"\"\"\"a\"\"\"", {"\"a\""}},
    {"\"\"\"\"", {"\""}},
    {"line\nfeed", {"line\nfeed"}},                          // only blanks and tabs separate
    {"\"中文 路径\" ü", {"中文 路径", "ü"}},
    {"-OPENID o -OPENKEY \"k y\" -SN 0", {"-OPENID", "o", "-OPENKEY", "k y", "-SN", "0"}},
};

TEST(CommandLine, SplitsByTheWindowsRules) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(Platform::SplitCommandLine(std::string_view(c.line)), c.args) << c.line;
    // The wide form splits the same way.
    const std::wstring wide = Platform::Utf8ToWide(c.line).value();
    std::vector<std::wstring> wideArgs;
    for (const std::string& a : c.args) wideArgs.push_back(Platform::Utf8ToWide(a).value());
    EXPECT_EQ(Platform::SplitCommandLine(std::wstring_view(wide)), wideArgs) << c.line;
  }
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},   // the backslash before a quote is doubled
      {"end with blank\\", "\"end with blank\\\\\""},  // and so is one before the closing quote
      {"mid\\dle blank", "\"mid\\dle blank\""},         // others stay single
  };
  for (const auto& c : cases) EXPECT_EQ(Platform::QuoteArgument(c.arg), c.quoted) << c.arg;
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
  const Args lists[] = {
      {},
      {""},
      {"", "", ""},
      {"one"},
      {"with blank", "tab\tin", "\"", "\"\"", "\\", "\\\\", "trail\\", "trail blank\\", "\\\"", "a\\\\\"b"},
      {"C:\\Program Files\\Vantor\\", "-PF", "1", "-CH", "3"},
      {"中文 路径", "ü", "日本語\\\"x"},
      {"line\nfeed", " lead", "trail ", "  "},
  };
  for (const Args& args : lists) {
    const std::string line = Platform::JoinCommandLine(args);
    EXPECT_EQ(Platform::SplitCommandLine(line), args) << line;
    // The wide form: joined and split as wide text.
    std::vector<std::wstring> wideArgs;
    for (const std::string& a : args) wideArgs.push_back(Platform::Utf8ToWide(a).value());
    EXPECT_EQ(Platform::SplitCommandLine(std::wstring_view(Platform::JoinCommandLine(wideArgs))), wideArgs) << line;
  }
}

TEST(CommandLine, ProcessArgumentsAndTailOfAProgram) {
  TestSupport::TempDir dir;
  const auto out = dir / "record";
  const Args argv = {PlatformTests::BinPath("shell_probe"), "plain", "with blank", "", "quote\"inside",
                     "back\\slash\\", "中文 ü", "tab\tx", "\\\"", "-PF"};
  TestSupport::ChildOptions options;
  options.args = argv;
  options.env = {{"VANTOR_PROBE_OUT", out.string()}};
  auto run = TestSupport::RunChild(options);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const PlatformTests::ProbeRecord record = PlatformTests::AwaitProbeRecord(out);
  EXPECT_EQ(record.processArgs, argv);
  EXPECT_EQ(record.tail,
            "plain \"with blank\" \"\" \"quote\\\"inside\" back\\slash\\ \"中文 ü\" \"tab\tx\" \"\\\\\\\"\" -PF");
  EXPECT_EQ(Platform::SplitCommandLine(record.tail), Args(argv.begin() + 1, argv.end()));
}

}  // namespace
