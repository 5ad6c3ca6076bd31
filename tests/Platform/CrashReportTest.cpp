// Children that crash on purpose: each leaves one report in the "Log" folder
// beside its executable and dies by its signal.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/Platform/ProbeRecord.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A sanitizer's own handlers would take these signals first; the probe's go
// to the filter, as they do in a normal build.
std::string WithOptions(const char* variable, const char* options) {
  // Sanitizer options are separated by colons and a later setting overrides an earlier one, so
  // ours go last and what the caller set otherwise stays in force. "a=1" becomes "a=1:" plus the
  // options; an unset or empty variable gives the options alone, without a leading colon.
  const std::optional<std::string> current = TestSupport::GetEnv(variable);
  return (current && !current->empty() ? *current + ":" : std::string()) + options;
}

// Gives each test a fresh folder with its own copy of the probe, runs that copy and lists the
// reports it left. The copy is needed because the default report folder lies beside the
// executable, where runs from a shared place would mix their reports.
class CrashReportTest : public ::testing::Test {
 protected:
  // A copy of the probe in a folder of its own: its "Log" folder is the test's.
  CrashReportTest() : probe_(dir_ / "crash_probe") {
    fs::copy_file(PlatformTests::BinPath("crash_probe"), probe_);
  }

  // The folder argument is added only when it is not empty, because the probe sets a report folder
  // as soon as a third argument exists, even an empty one.
  TestSupport::RunResult Crash(const char* mode, const std::string& folder = {}) const {
    TestSupport::ChildOptions options;
    options.args = {probe_.string(), mode};
    if (!folder.empty()) options.args.push_back(folder);
    const char* handlers = "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0";
    options.env = {{"ASAN_OPTIONS", WithOptions("ASAN_OPTIONS", handlers)},
                   {"TSAN_OPTIONS", WithOptions("TSAN_OPTIONS", handlers)}};
    return TestSupport::RunChild(options);
  }

  // With the error code a missing "Log" folder gives an empty list instead of an exception, which
  // is what the tests expecting no report rely on.
  std::vector<fs::path> Reports() const {
    std::vector<fs::path> reports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "Log", ec)) reports.push_back(entry.path());
    return reports;
  }

  // Must be declared before probe_, whose initializer uses it.
  TestSupport::TempDir dir_;
  const fs::path probe_;
};

TEST_F(CrashReportTest, EachFatalSignalLeavesOneReportAndEndsTheProcessByIt) {
  const struct {
    const char* mode;
    int signal;
    const char* signalLine;
    const char* thread;  // the crashing thread's name
    const char* detail;
  } cases[] = {
      {"null", SIGSEGV, "Signal: 11 (SIGSEGV)\n", "crash_probe", "Fault address: 0x0\n"},
      {"abort", SIGABRT, "Signal: 6 (SIGABRT)\n", "crash_probe", "libc.so.6(abort+"},
      {"overflow", SIGSEGV, "Signal: 11 (SIGSEGV)\n", "crash_probe", "Fault address: 0x"},
      {"thread-overflow", SIGSEGV, "Signal: 11 (SIGSEGV)\n", "deep worker", "Fault address: 0x"},
  };
  // Groups 1 to 3 are the date, compared with the report's "Time:" line; group 5 is the process
  // id.
  const std::regex name(R"(Crash_Crash_Probe_(\d{4})_(\d\d)_(\d\d)_(\d{6})_(\d+)\.txt)");
  for (const auto& c : cases) {
    // Drops the report of the case before, so that the count of one below belongs to this run
    // alone.
    fs::remove_all(dir_ / "Log");
    const TestSupport::RunResult run = Crash(c.mode);
    // The process must still die by the signal after the report is written; an ordinary exit would
    // hide the crash from whoever started it.
    EXPECT_EQ(run.termSignal, c.signal) << c.mode << ": exit " << run.exitCode << "\n" << run.err;
    const std::vector<fs::path> reports = Reports();
    // Fatal on purpose: reports[0] is used from here on.
    ASSERT_EQ(reports.size(), 1u) << c.mode << "\n" << run.err;
    std::smatch parts;
    const std::string file = reports[0].filename().string();
    ASSERT_TRUE(std::regex_match(file, parts, name)) << file;
    const std::string pid = parts[5];
    const std::string report = TestSupport::ReadFile(reports[0]);
    // The probe sets its flags to 131, which is 128 + 3 and so shows as 0x00000083.
    for (const std::string& line : {std::string("Application: Crash Probe\nVersion: 1.2.3.4\n"),
                                    std::string("Report format: 2\nFlags: 0x00000083\n"), std::string(c.signalLine),
                                    "Process: " + pid + "\n", std::string(" (") + c.thread + ")\n",
                                    std::string("Time: ") + parts[1].str() + "-" + parts[2].str() + "-" + parts[3].str(),
                                    std::string(c.detail), std::string("\nBacktrace:\n"),
                                    std::string("\nExecutable mappings:\n")})
      EXPECT_NE(report.find(line), std::string::npos) << c.mode << ": no \"" << line << "\" in\n" << report;
    // The backtrace runs through the probe's own code.
    const size_t backtrace = report.find("\nBacktrace:\n");
    // The search starts at the heading, so a mention of the probe further up in the report does
    // not count.
    EXPECT_NE(report.find("\n" + probe_.string() + "(+0x", backtrace), std::string::npos) << report;
    // A crash on a worker names that thread, not the process's main thread.
    const bool onMainThread = report.find("Thread: " + pid + " (") != std::string::npos;
    // On Linux the main thread's id equals the process id, so "Thread: " followed by the pid
    // appears only when the main thread crashed. That holds for every case but "deep worker".
    EXPECT_EQ(onMainThread, std::string(c.thread) == "crash_probe") << report;
    EXPECT_NE(run.err.find("crash report written to " + reports[0].string()), std::string::npos) << run.err;
  }
}

TEST_F(CrashReportTest, AFolderOfItsOwnWrittenTheWindowsWay) {
  // Neither Reports nor Crashes exists yet, so the filter has to make both levels, and it has to
  // read '\' as a separator.
  const TestSupport::RunResult run = Crash("null", dir_.String() + "\\Reports\\Crashes\\");
  EXPECT_EQ(run.termSignal, SIGSEGV) << run.err;
  // The folder given replaces the default one; no second copy is left beside the executable.
  EXPECT_TRUE(Reports().empty());
  std::vector<fs::path> reports;
  for (const auto& entry : fs::directory_iterator(dir_ / "Reports/Crashes")) reports.push_back(entry.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(TestSupport::ReadFile(reports[0]).find("Signal: 11 (SIGSEGV)\n"), std::string::npos);
}

TEST_F(CrashReportTest, ANormalEndLeavesNoReport) {
  // The probe installs the filter in this mode as well, so this shows that installing it leaves no
  // file behind.
  const TestSupport::RunResult run = Crash("none");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
