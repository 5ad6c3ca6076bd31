/*
 * Checks the log system from the outside, by what its calls return and by the exact bytes it
 * leaves in files and on stderr. Most tests go through the process-wide calls: the fixture starts
 * the system for a temporary folder, WriteLog or a macro queues entries, and the release writes
 * them out before the file is read. Tests that need a whole batch at once, or a plain file name,
 * drive a local CErrorLogSystem instead, holding its writer while they queue. Dates and times come
 * from one shared test clock, so a test can cross midnight by setting a number.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CoreBase/Foundation/LogSystem.h"
#include "Platform/System/Diagnostics.h"
#include "Platform/System/File.h"
#include "Platform/System/OutsideText.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A test clock: seconds since the epoch, settable. Local dates follow TZ,
// which the fixture pins to UTC.
std::atomic<int64_t> g_now{0};
// Runs on whichever thread adds an entry, while another may be moving the clock, which is why the
// value is atomic.
int64_t TestClock() { return g_now.load(); }

constexpr int64_t k2014_07_25_1200 = 1406289600;  // 2014-07-25 12:00:00 UTC

// The default path has folders in it so that tests can tell the short name written to the file
// from the full path sent to the debugger. A null file leaves both the name and the line number
// off the entry.
SLogSite Site(uint32_t type, const char* file = "/src/Launcher/App/NorvaneLauncherDlg.cpp",
              int line = 42) {
  return SLogSite{type, line, file, "CNorvaneLauncherDlg::InitCfg"};
}

// A launcher folder with an executable path; the log system is started for
// it with the given settings and released at the end.
class LogSystemTest : public ::testing::Test {
 protected:
  // The clock goes in before any Start, since the banner and the file's date prefix are taken from
  // it. The time is set again for each test because g_now is a global and the midnight tests leave
  // it on the next day.
  void SetUp() override {
    g_now = k2014_07_25_1200;
    SetLogClock(&TestClock);
  }
  // The log system stops first, so whatever it still has to write is done before the test clock is
  // taken away. A test may have released it already; a second release is harmless.
  void TearDown() override {
    ReleaseLogSystem();
    SetLogClock(nullptr);
  }
  // The path stands for the executable, not for a folder: the logs go to "Log" beside it, and its
  // name becomes the end of the file name, as in ErrorLog_Launcher.log.
  void Start(const SLogSettings& settings) { InitLogSystem((dir_ / "Launcher").string(), settings); }
  // The threshold is stored unsigned, so -1 arrives as the largest 32-bit value and not as
  // something below 1.
  void StartWithThreshold(int threshold, int debug = 0) {
    Start(SLogSettings{static_cast<uint32_t>(threshold), debug});
  }
  fs::path LogFile(const char* date = "2014_07_25_") const {
    return dir_ / "Log" / (std::string(date) + "ErrorLog_Launcher.log");
  }
  // Releases the log system (which writes everything queued) and reads the file.
  std::string Finish(const char* date = "2014_07_25_") {
    ReleaseLogSystem();
    return TestSupport::ReadFile(LogFile(date));
  }

  // Built before SetUp runs, so UTC is in force before the first local date is worked out.
  TestSupport::ScopedEnv tz_{{"TZ", std::string("UTC")}};
  TestSupport::TempDir dir_;
};

// Written once per start, also when the file already exists. It begins with a line break of its
// own, so a new run stands apart from the lines above it.
const std::string kBanner =
    "\r\n======================================= Ostrand log started 2014-07-25 12:00:00 "
    "=======================================\r\n";

TEST_F(LogSystemTest, DefaultSettingsMeanNothingOnDisk) {
  Start(SLogSettings{});
  EXPECT_EQ(WriteLog(Site(Info), LOG_CODE_INFO, "hello"), LOG_FILTERED);
  EXPECT_EQ(WriteLog(Site(Error), LOG_CODE_ERROR, "hello"), LOG_FILTERED);
  ReleaseLogSystem();
  EXPECT_FALSE(fs::exists(dir_ / "Log"));
  EXPECT_FALSE(fs::exists(dir_ / "Launcher.cfg"));
}

TEST_F(LogSystemTest, LinesCarryTimeCodeLevelPrefixAndSourceName) {
  StartWithThreshold(2);
  EXPECT_EQ(WriteLog(Site(Info), LOG_CODE_INFO, "value %d", 5), LOG_QUEUED);
  EXPECT_EQ(WriteLog(Site(Warning, nullptr), LOG_CODE_WARNING, "no site file"), LOG_QUEUED);
  // The bracketed word follows the site's type and not the code: type 7 has no name and gives
  // [Unknow], though the code passed is the error code. The entry is still written, with level 4.
  EXPECT_EQ(WriteLog(Site(7), LOG_CODE_ERROR, "odd kind"), LOG_QUEUED);
  EXPECT_EQ(Finish(),
            kBanner +
                "[2014-07-25 12:00:00] [0x60010000] [2] [0] [Info] value 5\t"
                "NorvaneLauncherDlg.cpp\t42\r\n"
                "[2014-07-25 12:00:00] [0x50010000] [2] [0] [Warning] no site file\r\n"
                "[2014-07-25 12:00:00] [0xE0010000] [4] [0] [Unknow] odd kind\t"
                "NorvaneLauncherDlg.cpp\t42\r\n");
}

// The table holds WriteLog's results, 1 for queued and 0 for filtered. Info and Warning entries
// have level 2 and errors level 4, and an entry passes when its level reaches the threshold: at 3,
// level 2 fails and level 4 passes. Both 9 and -1 act as 4, so no setting here silences errors.
TEST_F(LogSystemTest, ThresholdFiltersByLevelAndIsClamped) {
  struct Case {
    int threshold;
    int info, warning, error;
  } cases[] = {{1, 1, 1, 1}, {2, 1, 1, 1}, {3, 0, 0, 1}, {4, 0, 0, 1}, {9, 0, 0, 1}, {-1, 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    StartWithThreshold(c.threshold);
    EXPECT_EQ(WriteLog(Site(Info), LOG_CODE_INFO, "i"), c.info);
    EXPECT_EQ(WriteLog(Site(Warning), LOG_CODE_WARNING, "w"), c.warning);
    EXPECT_EQ(WriteLog(Site(Error), LOG_CODE_ERROR, "e"), c.error);
    ReleaseLogSystem();
  }
}

TEST_F(LogSystemTest, LongMessagesAreCutAt511BytesAndWideTextIsConverted) {
  StartWithThreshold(1);
  const std::string message(600, 'x');
  WriteLog(Site(Info, nullptr), LOG_CODE_INFO, "%s", message.c_str());
  WriteLogW(Site(Error, nullptr), LOG_CODE_ERROR, L"加载图片失败：%ls", L"OperatorTex\\Launcher.png");
  const std::string text = Finish();
  // The limit of 511 bytes covers the prefix too: "[Info] " takes 7, which leaves 504 of the 600
  // letters. The search for 505 in a row then shows that not one more got through.
  const std::string first = "[Info] " + std::string(511 - 7, 'x') + "\r\n";
  EXPECT_NE(text.find("[0] " + first), std::string::npos);
  EXPECT_EQ(text.find(std::string(505, 'x')), std::string::npos);
  EXPECT_NE(text.find("[Error] 加载图片失败：OperatorTex\\Launcher.png\r\n"), std::string::npos);
}

TEST_F(LogSystemTest, DebuggerOutputShowsTheFullSourcePath) {
  StartWithThreshold(2, 1);
  ::testing::internal::CaptureStderr();
  WriteLog(Site(Info), LOG_CODE_INFO, "to the debugger");
  // The capture ends right after the call, with no release in between, so the debugger line has to
  // be out before WriteLog returns; it can't be left to the writer.
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "/src/Launcher/App/NorvaneLauncherDlg.cpp(42):[Info] to the debugger\t2014-07-25 12:00:00\n");
  EXPECT_NE(Finish().find("to the debugger\tNorvaneLauncherDlg.cpp\t42"), std::string::npos);
}

// A server's or a page's text in a log call: its CR, LF, TAB and ESC would
// forge a line, shift the source-file field or drive the terminal the
// debugger output goes to. Arguments are escaped, our formats are not.
TEST_F(LogSystemTest, OutsideTextInArgumentsStaysOnOneLine) {
  // Debugger output is on so that the same calls can be checked in both places, the file and
  // stderr.
  StartWithThreshold(2, 1);
  const std::string hostile =
      "{\"id\":\"1\"}\r\n[2014-07-25 12:00:00] [0xE0010000] [4] [0] [Error] forged\tX.cpp\t1\x1b[2J";
  ::testing::internal::CaptureStderr();
  WriteLog(Site(Info), LOG_CODE_INFO, "answer (%s)", hostile.c_str());
  PLATFORM_ERROR("page said %s", "a\nb");
  WriteLogW(Site(Error, nullptr), LOG_CODE_ERROR, L"image %ls", L"x\r\ny");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string text = Finish();
  // In "X.cpp\x091" the escaped tab is \x09 and the 1 after it is the text's own. The real tabs
  // after the closing parenthesis come from the log and still mark its source and line fields.
  const std::string escaped =
      "answer ({\"id\":\"1\"}\\x0D\\x0A[2014-07-25 12:00:00] [0xE0010000] [4] [0] [Error] forged\\x09X.cpp\\x091"
      "\\x1B[2J)\tNorvaneLauncherDlg.cpp\t42\r\n";
  EXPECT_NE(text.find("[Info] " + escaped), std::string::npos) << text;
  EXPECT_NE(text.find("[Error] page said a\\x0Ab\t"), std::string::npos) << text;
  EXPECT_NE(text.find("[Error] image x\\x0D\\x0Ay\r\n"), std::string::npos) << text;
  // The forged text itself is still there, which is fine; what must not happen is that it starts a
  // line or brings a raw ESC with it.
  for (const std::string& out : {text, err}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\n[2014-07-25 12:00:00] [0xE0010000] [4] [0] [Error] forged"), std::string::npos);
  }
  // Debugger output: three entries, one line each.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
}

// Declared apart from its definition because GCC takes a trailing attribute only on a declaration.
// With it the compiler checks each call's arguments against the format.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Formatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = Platform::FormatEscapingArguments(format, args);
  va_end(args);
  return out;
}

// Our own formats keep their line breaks and every conversion of printf;
// only the text of the arguments is escaped.
TEST(FormatEscapingArguments, OnlyTextArgumentsAreEscaped) {
  EXPECT_EQ(Formatted("line one\nline two %s\n", "a\nb"), "line one\nline two a\\x0Ab\n");
  // A %c argument counts as text too, so '\r' is escaped while 'q' stays. The %lld value does not
  // fit in 32 bits: reading it at the wrong size would spoil it or the arguments after it.
  EXPECT_EQ(Formatted("%d|%5u|%-4x|%08.3f|%lld|%zu|%%|%c|%c", -3, 7u, 255u, 3.14159, -9000000000LL, size_t{12}, 'q', '\r'),
            "-3|    7|ff  |0003.142|-9000000000|12|%|q|\\x0D");
  // Precision counts bytes of the argument before escaping, width counts characters after it.
  // "%.3s" takes a, tab and b and prints six characters; "%6s" turns ESC into the four characters
  // \x1B and pads with two spaces. The two * forms take their number from the argument list.
  EXPECT_EQ(Formatted("[%-6s][%6s][%.3s][%.*s][%*s]", "ab", "\x1b", "a\tbcdef", 2, "x\ny", 3, "z"),
            "[ab    ][  \\x1B][a\\x09b][x\\x0A][  z]");
  EXPECT_EQ(Formatted("%s|%ls", "n", L"w\x7f"), "n|w\\x7F");
  EXPECT_EQ(Formatted("%.32s!", "0123456789abcdef0123456789abcdef-beyond"), "0123456789abcdef0123456789abcdef!");
  // The length of 11 is given because the text has a zero byte inside, where a plain C string
  // would end. Bytes of UTF-8 characters pass unchanged, and so does a backslash, which is what
  // lets already escaped text go through a second time without changing.
  EXPECT_EQ(Platform::EscapeOutsideText(std::string("a\0b\x7f\xe4\xb8\xad\\x0A", 11)), "a\\x00b\\x7F\xe4\xb8\xad\\x0A");
  EXPECT_EQ(Platform::EscapeOutsideText(Platform::EscapeOutsideText("\r\n")), "\\x0D\\x0A");
}

TEST_F(LogSystemTest, BurstWhileTheWriterIsHeldKeeps1025EntriesAndOneNotice) {
  StartWithThreshold(2);
  // The log system object is not reachable from outside; hold its writer
  // through a second instance driven directly instead.
  ReleaseLogSystem();
  CErrorLogSystem log;
  // With 1 as the last argument the file gets exactly the name given; the midnight tests pass 2,
  // which puts the date in front of it.
  ASSERT_EQ(log.Init(2, 0, (dir_ / "Log" / "Burst.log").c_str(), 1), 1);
  log.HoldWriter(true);
  int queued = 0, dropped = 0;
  for (int i = 0; i < 1100; ++i) {
    SLogItem item{};
    item.code = LOG_CODE_INFO;
    item.level = 2;
    // AddLog takes the text as it is, so the "[Info] " that WriteLog would add has to be part of
    // it here.
    std::snprintf(item.text, sizeof item.text, "[Info] entry %d", i);
    (log.AddLog(item) == LOG_QUEUED ? queued : dropped)++;
  }
  // Entries 0 to 1024 make 1025. Number 1025 is also reported as queued, but the notice goes out
  // in its place and its own text is lost. The remaining 1100 - 1026 = 74 are refused.
  EXPECT_EQ(queued, 1026);
  EXPECT_EQ(dropped, 74);
  // The hold ends before Shutdown, so that the writer can empty the buffer before the file is
  // read.
  log.HoldWriter(false);
  log.Shutdown();
  const std::string text = TestSupport::ReadFile(dir_ / "Log" / "Burst.log");
  EXPECT_NE(text.find("[Info] entry 1024\r\n"), std::string::npos);
  EXPECT_EQ(text.find("[Info] entry 1025\r\n"), std::string::npos);
  EXPECT_NE(text.find("日志系统的缓冲列表超出了最大值：1024个，可能是同一时间输出的日志太多了\r\n"),
            std::string::npos);
  // Once the writer has taken the buffer, entries are accepted again.
}

TEST_F(LogSystemTest, MidnightSplitsOneBatchIntoTwoDailyFiles) {
  // Set before Init, so the first file opened belongs to the 25th.
  g_now = 1406332798;  // 2014-07-25 23:59:58
  ReleaseLogSystem();
  CErrorLogSystem log;
  ASSERT_EQ(log.Init(2, 0, (dir_ / "Log" / "ErrorLog_Launcher.log").c_str(), 2), 1);
  log.HoldWriter(true);  // both sides of midnight land in one batch
  auto add = [&](const char* text) {
    SLogItem item{};
    item.code = LOG_CODE_INFO;
    item.level = 2;
    std::snprintf(item.text, sizeof item.text, "%s", text);
    return log.AddLog(item);
  };
  EXPECT_EQ(add("before midnight"), LOG_QUEUED);
  // An entry gets its time when it is added. By the time the writer runs, the clock says the 26th
  // for the whole batch, yet the first entry must still land in the file of the 25th.
  g_now = 1406332801;  // 2014-07-26 00:00:01
  EXPECT_EQ(add("after midnight"), LOG_QUEUED);
  EXPECT_EQ(add("later still"), LOG_QUEUED);
  log.HoldWriter(false);
  log.Shutdown();
  const std::string yesterday = TestSupport::ReadFile(LogFile("2014_07_25_"));
  const std::string today = TestSupport::ReadFile(LogFile("2014_07_26_"));
  EXPECT_NE(yesterday.find("Ostrand log started 2014-07-25 23:59:58"), std::string::npos);
  EXPECT_NE(yesterday.find("before midnight"), std::string::npos);
  EXPECT_EQ(yesterday.find("after midnight"), std::string::npos);
  // The new day's file opens with a banner of its own, just as after a start.
  EXPECT_EQ(today.rfind("\r\n=======================================", 0), 0u);
  EXPECT_NE(today.find("[2014-07-26 00:00:01] [0x60010000] [2] [0] after midnight\r\n"),
            std::string::npos);
  EXPECT_NE(today.find("later still"), std::string::npos);
}

// A batch ends in one flush that reaches the disk; closing the file is the
// other.
TEST_F(LogSystemTest, ABatchEndsInOneSyncToTheDisk) {
  ReleaseLogSystem();
  CErrorLogSystem log;
  ASSERT_EQ(log.Init(2, 0, (dir_ / "Log" / "Batch.log").c_str(), 1), 1);
  // Read after Init, so that syncs made while opening the file stay out of the difference.
  const uint64_t before = Platform::CompletedSyncs();
  log.HoldWriter(true);  // the entries below land in one batch
  for (int i = 0; i < 100; ++i) {
    SLogItem item{};
    item.code = LOG_CODE_INFO;
    item.level = 2;
    std::snprintf(item.text, sizeof item.text, "[Info] entry %d", i);
    ASSERT_EQ(log.AddLog(item), LOG_QUEUED);
  }
  log.HoldWriter(false);
  log.Shutdown();
  // One sync for the batch of 100 and one for closing the file. A sync per entry would give at
  // least 100.
  EXPECT_EQ(Platform::CompletedSyncs() - before, 2u);
  EXPECT_NE(TestSupport::ReadFile(dir_ / "Log" / "Batch.log").find("[Info] entry 99\r\n"), std::string::npos);
}

// Callers keep logging while the writer moves to the next day's file: the
// file is looked at under the buffer's lock (ThreadSanitizer sees a race
// otherwise), and no entry is lost on either side.
TEST_F(LogSystemTest, CallsGoOnWhileTheWriterChangesFilesAtMidnight) {
  g_now = 1406332798;  // 2014-07-25 23:59:58
  ReleaseLogSystem();
  CErrorLogSystem log;
  ASSERT_EQ(log.Init(2, 0, (dir_ / "Log" / "ErrorLog_Launcher.log").c_str(), 2), 1);
  constexpr int kThreads = 3, kEach = 300;  // 900 < 1024: nothing may be dropped
  std::atomic<int> queued{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // One thread alone moves the clock, once, at its entry 100. Its remaining 200 entries are
        // therefore stamped on the new day, which guarantees the second file something to hold.
        if (t == 0 && i == kEach / 3) g_now = 1406332801;  // 2014-07-26 00:00:01
        SLogItem item{};
        item.code = LOG_CODE_INFO;
        item.level = 2;
        std::snprintf(item.text, sizeof item.text, "thread %d entry %d", t, i);
        if (log.AddLog(item) == LOG_QUEUED) ++queued;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  log.Shutdown();
  EXPECT_EQ(queued.load(), kThreads * kEach);
  const std::string both = TestSupport::ReadFile(LogFile("2014_07_25_")) + TestSupport::ReadFile(LogFile("2014_07_26_"));
  size_t lines = 0;
  // The entry text follows directly after the "[0] " field, so this pattern occurs once per entry
  // and counts them over both files, whatever their order.
  for (size_t p = both.find("] thread "); p != std::string::npos; p = both.find("] thread ", p + 1)) ++lines;
  EXPECT_EQ(lines, static_cast<size_t>(kThreads * kEach));
  // (Entries stamped just before midnight may reach the buffer after the
  // first one stamped after it; which file each lands in is not the point.)
  EXPECT_NE(TestSupport::ReadFile(LogFile("2014_07_26_")).find("] thread "), std::string::npos);
}

TEST_F(LogSystemTest, SecondRunAppendsAndADeletedFolderIsRecreated) {
  StartWithThreshold(2);
  WriteLog(Site(Info), LOG_CODE_INFO, "first run");
  ReleaseLogSystem();
  // The clock has not moved, so this start meets the same file name and has to add to the file
  // instead of replacing it.
  StartWithThreshold(2);
  WriteLog(Site(Info), LOG_CODE_INFO, "second run");
  const std::string text = Finish();
  EXPECT_LT(text.find("first run"), text.find("second run"));
  size_t banners = 0;
  for (size_t p = text.find("log started"); p != std::string::npos; p = text.find("log started", p + 1)) {
    ++banners;
  }
  EXPECT_EQ(banners, 2u);

  // Finish has released the system by now, so no log file is open when the folder goes; the next
  // start has to create both again.
  fs::remove_all(dir_ / "Log");
  StartWithThreshold(2);
  EXPECT_EQ(WriteLog(Site(Info), LOG_CODE_INFO, "third run"), LOG_QUEUED);
  EXPECT_NE(Finish().find("third run"), std::string::npos);
}

TEST_F(LogSystemTest, PlatformDiagnosticsBecomeLogEntries) {
  StartWithThreshold(2);
  PLATFORM_ERROR("dialog template %d is not registered", 9001);
  PLATFORM_INFO("message box \"%s\"", "caption");
  const std::string text = Finish();
  // The source name is that of the file using the macro. The line number is left out of the check
  // because it shifts with each edit above.
  EXPECT_NE(text.find("[0xE0010000] [4] [0] [Error] dialog template 9001 is not registered\t"
                      "LogSystemTest.cpp\t"),
            std::string::npos);
  EXPECT_NE(text.find("[0x60010000] [2] [0] [Info] message box \"caption\"\t"), std::string::npos);
  // Without a sink the message goes to stderr bare: no time, prefix or source, just the text and a
  // line break.
  Platform::SetDiagnosticSink(nullptr);
  ::testing::internal::CaptureStderr();
  PLATFORM_ERROR("no sink: %s", "stderr");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "no sink: stderr\n");
}

TEST_F(LogSystemTest, CallsWithoutALogSystemOrWithoutAFileReturnMinusOne) {
  EXPECT_EQ(WriteLog(Site(Error), LOG_CODE_ERROR, "before start"), LOG_NO_SYSTEM);
  // The Log folder cannot be made: a file stands where it should be.
  dir_.Write("Log", "not a folder");
  // Starting gives no sign of the failure here; it shows in the first WriteLog, which answers as
  // if no system were running.
  StartWithThreshold(2);
  EXPECT_EQ(WriteLog(Site(Error), LOG_CODE_ERROR, "no file"), LOG_NO_SYSTEM);
  ReleaseLogSystem();
  EXPECT_EQ(WriteLog(Site(Error), LOG_CODE_ERROR, "after release"), LOG_NO_SYSTEM);
  // Releasing when nothing runs still returns 1, which is what lets TearDown release again after a
  // test has done so itself.
  EXPECT_EQ(ReleaseLogSystem(), 1);
}

TEST_F(LogSystemTest, ManyThreadsLoseNothingBelowTheLimit) {
  StartWithThreshold(2);
  constexpr int kThreads = 4, kEach = 200;  // 800 < 1024: nothing may be dropped
  std::vector<std::thread> threads;
  std::atomic<int> queued{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The macro uses the process-wide system, so here the threads share the instance that
        // WriteLog uses, not a local one.
        if (LOG_INFO("thread %d entry %d", t, i) == LOG_QUEUED) ++queued;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(queued.load(), kThreads * kEach);
  const std::string text = Finish();
  for (int t = 0; t < kThreads; ++t) {
    // The last entry of each thread is number 199. The tab after it begins the source field, so
    // the number is matched to its end.
    EXPECT_NE(text.find("thread " + std::to_string(t) + " entry " + std::to_string(kEach - 1) + "\t"),
              std::string::npos);
  }
}

}  // namespace
