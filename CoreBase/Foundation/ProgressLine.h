#pragma once
// The progress line that vantor-sync and the launcher's console mode print
// while a pass runs: bar, percentage, bytes (and files, for a check) done of
// the total, the current rate and the time left.
//
//   update [#########---------------------]  30%  1.5 MiB/5.0 MiB  512.0 KiB/s  7s left  Data\Maps\town.map
//   repair [###############---------------]  50%  4/8 files  2.0 MiB/4.0 MiB checked  1.0 MiB/s  2s left
//
// The rate is averaged over the last few seconds, so that it follows the
// transfer as it is now; while the pass is younger than that window (a short
// pass above all) it is the pass's own average, never a "0 B/s" that only
// says the window is empty. On a terminal the line is redrawn in place (\r);
// otherwise (a log of an unattended run) a plain line is written every few
// seconds. A pass younger than kMinRateSeconds shows "--/s": its interval
// cannot carry a rate, and its last line likewise.
//
// One owner, one thread: the object is not shared (the caller draws from
// its own loop). The clock is injected so that tests script time.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// What a pass has done so far. Bytes always; files too when TotalFiles is
// not zero (a pass that checks installed files).
struct SProgressFigures {
  uint64_t DoneBytes = 0, TotalBytes = 0;
  uint64_t DoneFiles = 0, TotalFiles = 0;
};

class CProgressLine {
 public:
  // Seconds on a steady clock.
  using Clock = std::function<double()>;

  static constexpr double kRateWindowSeconds = 5.0;    // the rate's window
  static constexpr double kMinWindowSeconds = 2.0;     // shorter: the pass average
  // The shortest interval a rate is taken over; shorter shows "--/s". The
  // line is sampled from loops that turn every 100 ms (the launcher's timer,
  // vantor-sync's tick), and the counters move in whole received buffers: a
  // sample may come a tick late, or a buffer land just before it. Over five
  // ticks that skews the rate by a fifth at most; over a few microseconds (the
  // first look at a pass that is already done) it gave terabytes a second.
  static constexpr double kMinRateSeconds = 0.5;
  static constexpr double kPlainLineSeconds = 5.0;     // not a terminal: a line at most this often
  static constexpr size_t kMaxLineBytes = 160;         // a terminal line is cut here

  explicit CProgressLine(bool terminal, Clock clock = SteadySeconds());

  // A new pass starts now: its average and its rate window start afresh.
  void Restart();
  // The text to write for the figures now: on a terminal "\r\033[K" and the
  // line, each time; otherwise the line and "\n", for the first call of a
  // pass and then at most every kPlainLineSeconds, else nothing.
  std::string Update(std::string_view phase, const SProgressFigures& figures, std::string_view detail = {});
  // The pass's last line, always written (and ended with "\n"), with the
  // pass's average rate and how long it took instead of the time left.
  std::string Finish(std::string_view phase, const SProgressFigures& figures);

  // The line for the figures at `now` without writing anything (the part
  // both of the above share); `finished`: the last line's form.
  std::string Format(std::string_view phase, const SProgressFigures& figures, std::string_view detail,
                     bool finished);
  // Bytes per second at the last sample: over the window, or the pass
  // average while the pass is younger than kMinWindowSeconds; negative when
  // nothing can be said yet (the pass is younger than kMinRateSeconds or
  // nothing has moved yet).
  double Rate() const;

  // 512 B, 1.5 KiB, 3.0 MiB, 1.2 GiB, 2.0 TiB.
  static std::string FormatBytes(uint64_t bytes);
  // 7s, 3m05s, 2h04m (whole seconds, rounded up).
  static std::string FormatDuration(double seconds);
  static Clock SteadySeconds();

 private:
  struct SSample {
    double Time;
    uint64_t Done;
  };
  void Sample(uint64_t done);

  const bool terminal_;
  const Clock clock_;
  double start_ = 0.0;
  double lastPlain_ = -1.0;  // when the last plain line was written; < 0: none this pass
  // Samples of the last kRateWindowSeconds and the one just before them.
  std::deque<SSample> samples_;
};
