// The player's speed cap: the token bucket on a scripted clock and the rate
// texts of the command lines. (The pause is tested with the range transfers,
// HttpTests.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "CoreBase/AssetArchive/RateCap.h"

namespace {

using namespace AssetArchive;
using namespace std::chrono_literals;

// A reader of the bucket on a scripted clock: waiting moves the clock, so
// the test runs at machine speed and sees exactly what the cap grants when.
class ScriptedReader {
 public:
  ScriptedReader() : cap_([this] { return now_; }) {}

  CRateCap& Cap() { return cap_; }
  void Idle(CRateCap::Duration span) { now_ += span; }
  CRateCap::Duration Now() const { return now_; }
  // Reads of `size` bytes until the clock reaches `until`.
  void ReadUntil(CRateCap::Duration until, size_t size) {
    while (now_ < until) {
      const size_t n = cap_.Take(size, [this](CRateCap::Duration span) {
        ++waits_;
        now_ += span;
        return true;
      });
      grants_.push_back({now_, n});
    }
  }
  // The most bytes granted in any ten-second window that starts at a grant
  // in [from, to).
  uint64_t MaxTenSeconds(CRateCap::Duration from, CRateCap::Duration to) const {
    uint64_t most = 0;
    for (size_t i = 0; i < grants_.size(); ++i) {
      if (grants_[i].at < from || grants_[i].at >= to) continue;
      uint64_t sum = 0;
      for (size_t j = i; j < grants_.size() && grants_[j].at < grants_[i].at + 10s; ++j) sum += grants_[j].bytes;
      most = std::max(most, sum);
    }
    return most;
  }
  uint64_t Total() const {
    uint64_t sum = 0;
    for (const auto& g : grants_) sum += g.bytes;
    return sum;
  }
  int Waits() const { return waits_; }

 private:
  struct SGrant {
    CRateCap::Duration at;
    size_t bytes;
  };
  CRateCap::Duration now_{1s};
  CRateCap cap_;
  std::vector<SGrant> grants_;
  int waits_ = 0;
};

// Within 5 % above the cap over every ten-second window, and the cap is
// used: a long pass is not held far below it either.
TEST(RateCap, TenSecondWindowsStayAtTheCap) {
  struct {
    const char* name;
    uint64_t rate;
    size_t readSize;
    bool bursts;  // idle spells between reads of a whole chunk
  } cases[] = {
      {"steady small reads", 20000, 1500, false},
      {"steady reads larger than the bucket", 20000, 524288, false},
      {"bursts after idle spells", 50000, 524288, true},
      {"a tiny cap", 10, 16384, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader reader;
    reader.Cap().SetRate(c.rate);
    if (c.bursts) {
      for (int i = 0; i < 12; ++i) {
        reader.ReadUntil(reader.Now() + 2s, c.readSize);
        reader.Idle(3s);  // the bucket fills no further than its size
      }
    } else {
      reader.ReadUntil(61s, c.readSize);
    }
    const double window = 10.0 * static_cast<double>(c.rate);
    EXPECT_LE(static_cast<double>(reader.MaxTenSeconds(0s, 50s)), window * 1.05);
    if (!c.bursts) {
      EXPECT_GE(static_cast<double>(reader.MaxTenSeconds(0s, 30s)), window * 0.95);
    }
    EXPECT_GT(reader.Waits(), 0);
  }
}

TEST(RateCap, ACapChangedMidPassTakesOverAtOnce) {
  struct {
    uint64_t before, after;
  } cases[] = {{20000, 80000}, {80000, 20000}, {0, 30000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    ScriptedReader reader;
    reader.Cap().SetRate(c.before);
    if (c.before > 0) reader.ReadUntil(21s, 4096);
    reader.Cap().SetRate(c.after);
    const uint64_t beforeTotal = reader.Total();
    reader.ReadUntil(51s, 4096);
    if (c.before > 0) {
      EXPECT_LE(static_cast<double>(reader.MaxTenSeconds(0s, 11s)), 10.0 * c.before * 1.05);
    }
    EXPECT_LE(static_cast<double>(reader.MaxTenSeconds(21s, 41s)), 10.0 * c.after * 1.05);
    EXPECT_GE(static_cast<double>(reader.Total() - beforeTotal), 30.0 * c.after * 0.95);
  }
}

// 0 is no cap: everything at once, no wait, whatever came before.
TEST(RateCap, ZeroIsOff) {
  ScriptedReader reader;
  EXPECT_EQ(reader.Cap().Take(1u << 30, [](CRateCap::Duration) { return false; }), 1u << 30);
  reader.Cap().SetRate(1000);
  reader.ReadUntil(5s, 100);
  const int waits = reader.Waits();
  reader.Cap().SetRate(0);
  EXPECT_EQ(reader.Cap().Take(1u << 30, [](CRateCap::Duration) { return false; }), 1u << 30);
  EXPECT_EQ(reader.Waits(), waits);
}

// A wait that is stopped ends the take with nothing granted.
TEST(RateCap, AStoppedWaitGrantsNothing) {
  ScriptedReader reader;
  reader.Cap().SetRate(1000);
  EXPECT_EQ(reader.Cap().Take(100, [](CRateCap::Duration) { return false; }), 100u);  // the full bucket
  EXPECT_EQ(reader.Cap().Take(100, [](CRateCap::Duration) { return false; }), 0u);
  EXPECT_FALSE(reader.Cap().TakeAll(100, [](CRateCap::Duration) { return false; }));
}

TEST(ParseRate, BytesPerSecondWithKAndMSuffixes) {
  struct {
    const char* text;
    std::optional<uint64_t> rate;
  } cases[] = {
      {"0", 0},           {"250000", 250000},    {"200K", 204800},      {"200k", 204800},
      {"3M", 3145728},    {"4096M", 4ull << 30}, {"4097M", std::nullopt}, {"", std::nullopt},
      {"K", std::nullopt}, {"-5", std::nullopt}, {"1.5M", std::nullopt}, {"10KB", std::nullopt},
      {"10 K", std::nullopt}, {"99999999999999999999", std::nullopt}, {"12G", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string why;
    EXPECT_EQ(ParseRate(c.text, why), c.rate);
    EXPECT_EQ(why.empty(), c.rate.has_value());
  }
}

}  // namespace
