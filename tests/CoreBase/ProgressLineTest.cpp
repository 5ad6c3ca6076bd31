// The progress line of vantor-sync and console mode, on a scripted clock:
// sizes, rates over the window and over a short pass, time left, and how
// often it is written on a terminal and elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreBase/Foundation/ProgressLine.h"

namespace {

constexpr uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;

TEST(ProgressLine, FormatsSizesAndDurations) {
  const struct {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KiB"},
               {1536, "1.5 KiB"},    {5 * MiB, "5.0 MiB"},       {3 * GiB + GiB / 2, "3.5 GiB"},
               {2048 * GiB, "2.0 TiB"}};
  for (const auto& c : sizes) EXPECT_EQ(CProgressLine::FormatBytes(c.bytes), c.text) << c.bytes;
  const struct {
    double seconds;
    const char* text;
  } durations[] = {{0, "0s"}, {6.2, "7s"}, {59, "59s"}, {185, "3m05s"}, {7440, "2h04m"}, {-3, "0s"}};
  for (const auto& c : durations) EXPECT_EQ(CProgressLine::FormatDuration(c.seconds), c.text) << c.seconds;
}

// A pass sampled at the given times; the last sample's line holds `rate`
// and `left`.
struct SRateCase {
  const char* name;
  std::vector<std::pair<double, uint64_t>> samples;  // (seconds since start, bytes done)
  uint64_t total;
  const char* rate;
  const char* left;
};

TEST(ProgressLine, RateFollowsTheWindowAndAShortPassShowsItsAverage) {
  const SRateCase cases[] = {
      // Nothing moved and no time passed: nothing to say, not "0 B/s".
      {"start", {{0.0, 0}}, 4 * MiB, "--/s", "-- left"},
      // A pass younger than the window: its own average.
      {"short pass", {{0.5, 1 * MiB}}, 4 * MiB, "2.0 MiB/s", "2s left"},
      // Younger than kMinRateSeconds: the interval cannot carry a rate, and
      // a pass seen first when it is already done must not show terabytes.
      {"very short pass", {{0.05, 512 * KiB}}, 1 * MiB, "--/s", "-- left"},
      {"done at the first look", {{0.000003, 14 * MiB}}, 14 * MiB, "--/s", "-- left"},
      {"then long enough", {{0.000003, 14 * MiB}, {0.6, 15 * MiB}}, 16 * MiB, "25.0 MiB/s", "1s left"},
      // 10 s at 1 MiB/s, then 5 s at 100 KiB/s: the window tells the present.
      {"window",
       {{2, 2 * MiB}, {4, 4 * MiB}, {6, 6 * MiB}, {8, 8 * MiB}, {10, 10 * MiB},
        {12.5, 10 * MiB + 250 * KiB}, {15, 10 * MiB + 500 * KiB}},
       20 * MiB, "100.0 KiB/s", "1m38s left"},
      // Stalled for longer than the window in a long pass: that is the truth.
      {"stalled", {{5, 5 * MiB}, {10, 5 * MiB}, {16, 5 * MiB}}, 6 * MiB, "0 B/s", "-- left"},
      // Counts that went back (a retried transfer) start the window again.
      {"went back", {{10, 8 * MiB}, {11, 6 * MiB}, {12, 7 * MiB}}, 16 * MiB, "597.3 KiB/s", "16s left"},
      {"large", {{10, 10 * GiB}}, 100 * GiB, "1.0 GiB/s", "1m30s left"},
  };
  for (const SRateCase& c : cases) {
    SCOPED_TRACE(c.name);
    double now = 100.0;
    CProgressLine line(true, [&] { return now; });
    std::string text;
    for (const auto& [at, done] : c.samples) {
      now = 100.0 + at;
      text = line.Format("update", {done, c.total, 0, 0}, {}, false);
    }
    EXPECT_NE(text.find(std::string("  ") + c.rate + "  "), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("  ") + c.left), std::string::npos) << text;
    if (std::string(c.rate) != "0 B/s") {
      EXPECT_EQ(text.find("  0 B/s"), std::string::npos) << text;
    }
  }
}

TEST(ProgressLine, LineShowsBytesFilesAndTheLastLineThePassAverage) {
  double now = 0.0;
  CProgressLine line(false, [&] { return now; });
  now = 1.0;
  EXPECT_EQ(line.Format("update", {3 * MiB / 2, 5 * MiB, 0, 0}, "Data\\Maps\\town.map", false),
            "update [#########---------------------]  30%  1.5 MiB/5.0 MiB  1.5 MiB/s  3s left  Data\\Maps\\town.map");
  now = 2.0;
  EXPECT_EQ(line.Format("repair", {2 * MiB, 4 * MiB, 4, 8}, {}, false),
            "repair [###############---------------]  50%  4/8 files  2.0 MiB/4.0 MiB checked  1.0 MiB/s  2s left");
  // Files without bytes (empty files only) count the files.
  EXPECT_NE(line.Format("check", {0, 0, 1, 4}, {}, false).find(" 25%  1/4 files"), std::string::npos);
  now = 4.0;
  EXPECT_EQ(line.Finish("update", {5 * MiB, 5 * MiB, 0, 0}),
            "update [##############################] 100%  5.0 MiB/5.0 MiB  1.2 MiB/s  took 4s\n");
  // A pass with nothing to fetch ends full, not at 0%.
  EXPECT_NE(line.Finish("update", {0, 0, 0, 0}).find("] 100%  0 B/0 B  --/s  took 4s"), std::string::npos);
  // A pass that ended before it could be measured gives no average either.
  line.Restart();
  now = 4.2;
  EXPECT_EQ(line.Finish("update", {14 * MiB, 14 * MiB, 0, 0}),
            "update [##############################] 100%  14.0 MiB/14.0 MiB  --/s  took 1s\n");
}

TEST(ProgressLine, TerminalRedrawsInPlaceOtherwiseALineEveryFewSeconds) {
  const struct {
    bool terminal;
    std::vector<double> times;
    std::vector<bool> written;
  } cases[] = {
      {true, {0.1, 0.2, 0.3, 9.0}, {true, true, true, true}},
      {false, {0.1, 0.2, 4.9, 5.1, 6.0, 10.2}, {true, false, false, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.terminal);
    double now = 0.0;
    CProgressLine line(c.terminal, [&] { return now; });
    for (size_t i = 0; i < c.times.size(); ++i) {
      now = c.times[i];
      const std::string text = line.Update("update", {i * KiB, 100 * KiB, 0, 0}, "a.dat");
      EXPECT_EQ(!text.empty(), c.written[i]) << i;
      if (text.empty()) continue;
      if (c.terminal) {
        EXPECT_EQ(text.rfind("\r\033[Kupdate [", 0), 0u) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      } else {
        EXPECT_EQ(text.rfind("update [", 0), 0u) << text;
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\r'), std::string::npos) << text;
      }
    }
    const std::string last = line.Finish("update", {100 * KiB, 100 * KiB, 0, 0});
    EXPECT_EQ(last.back(), '\n');
    EXPECT_EQ(last.find('\r') != std::string::npos, c.terminal) << last;
    // A new pass writes its first plain line at once.
    line.Restart();
    EXPECT_FALSE(line.Update("repair", {0, 1, 0, 1}).empty());
  }
}

TEST(ProgressLine, ATerminalLineIsCutWithoutSplittingACharacter) {
  double now = 1.0;
  CProgressLine line(true, [&] { return now; });
  std::string name;
  for (int i = 0; i < 80; ++i) name += "\xe5\x9c\xb0";  // a CJK character, 3 bytes
  const std::string text = line.Update("update", {1, 2, 0, 0}, name);
  ASSERT_LE(text.size(), CProgressLine::kMaxLineBytes + 4);
  EXPECT_GT(text.size(), CProgressLine::kMaxLineBytes);
  EXPECT_EQ(text.substr(text.size() - 3), "\xe5\x9c\xb0");
}

}  // namespace
