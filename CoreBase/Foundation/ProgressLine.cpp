/*
 * Turns the byte and file counts of a running pass into one line of text with a bar, a percentage,
 * a rate and the time left. Update and Finish both go through Format, which first records a timed
 * sample and then derives the figures from it; they differ in how the line is cut, ended or held
 * back. The samples and the start time are shared state, so Restart has to come between passes or
 * the averages would span both.
 */
#include "CoreBase/Foundation/ProgressLine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kBarWidth = 30;

std::string Bar(uint64_t done, uint64_t total, bool finished) {
  // Clamping keeps a count beyond its total inside the bar, so the dash count below cannot go
  // negative. 1.5 MiB of 5.0 MiB gives 9 of 30 cells.
  int filled = total > 0 ? static_cast<int>(std::min<uint64_t>(done, total) * kBarWidth / total) : 0;
  if (finished) filled = kBarWidth;
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
}

int Percent(uint64_t done, uint64_t total, bool finished) {
  if (total == 0) return finished ? 100 : 0;
  // Integer division rounds down, so 100 appears only once done has reached total.
  return static_cast<int>(std::min<uint64_t>(done, total) * 100 / total);
}

// Cut at `size` bytes without splitting a UTF-8 sequence (names may be CJK).
void CutLine(std::string& line, size_t size) {
  // Past this check line[size] is a valid index: the first byte to be dropped. While it is a
  // continuation byte, the cut moves back to the start of that character.
  if (line.size() <= size) return;
  while (size > 0 && (static_cast<unsigned char>(line[size]) & 0xC0) == 0x80) --size;
  line.resize(size);
}

}  // namespace

CProgressLine::CProgressLine(bool terminal, Clock clock) : terminal_(terminal), clock_(std::move(clock)) {
  Restart();
}

CProgressLine::Clock CProgressLine::SteadySeconds() {
  return [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
}

void CProgressLine::Restart() {
  start_ = clock_();
  // A negative value lets the next plain line out at once instead of waiting out the interval.
  lastPlain_ = -1.0;
  samples_.clear();
}

void CProgressLine::Sample(uint64_t done) {
  const double now = clock_();
  // Counts that went back (a transfer retried from its start) make the
  // window's older samples meaningless.
  if (!samples_.empty() && done < samples_.back().Done) samples_.clear();
  // One sample at or before the window's edge is kept so that the span covers the full window:
  // with samples each second from 0 to 6, the one at 0 goes and the one at 1 stays.
  samples_.push_back({now, done});
  while (samples_.size() > 1 && samples_[1].Time <= now - kRateWindowSeconds) samples_.pop_front();
}

double CProgressLine::Rate() const {
  if (samples_.empty()) return -1.0;
  const SSample& last = samples_.back();
  const double window = last.Time - samples_.front().Time;
  // The difference cannot wrap, because Sample drops older samples whenever the count falls.
  if (window >= kMinWindowSeconds) return static_cast<double>(last.Done - samples_.front().Done) / window;
  const double age = last.Time - start_;
  if (age < kMinRateSeconds || last.Done == 0) return -1.0;
  return static_cast<double>(last.Done) / age;
}

std::string CProgressLine::FormatBytes(uint64_t bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // Stops at the last unit, so larger values stay in TiB. 1536 bytes become 1.5 KiB.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

std::string CProgressLine::FormatDuration(double seconds) {
  // Rounding up comes before the unit is chosen, so 59.2 seconds reads 1m00s and not 60s.
  const uint64_t whole = seconds <= 0.0 ? 0 : static_cast<uint64_t>(std::ceil(seconds));
  char text[32];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(whole));
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llum%02llus", static_cast<unsigned long long>(whole / 60),
                  static_cast<unsigned long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lluh%02llum", static_cast<unsigned long long>(whole / 3600),
                  static_cast<unsigned long long>(whole / 60 % 60));
  }
  return text;
}

std::string CProgressLine::Format(std::string_view phase, const SProgressFigures& figures, std::string_view detail,
                                  bool finished) {
  // Must come first: Rate and the elapsed time below read the newest sample.
  Sample(figures.DoneBytes);
  const bool files = figures.TotalFiles > 0;
  // A pass that knows its files but has no bytes to count is measured in files, so 4 of 8 files
  // shows 50%.
  const uint64_t done = files && figures.TotalBytes == 0 ? figures.DoneFiles : figures.DoneBytes;
  const uint64_t total = files && figures.TotalBytes == 0 ? figures.TotalFiles : figures.TotalBytes;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", Percent(done, total, finished));
  std::string line = std::string(phase) + " " + Bar(done, total, finished) + " " + percent + "  ";
  if (files) {
    line += std::to_string(figures.DoneFiles) + "/" + std::to_string(figures.TotalFiles) + " files  ";
  }
  line += FormatBytes(figures.DoneBytes) + "/" + FormatBytes(figures.TotalBytes);
  if (files) line += " checked";
  const double elapsed = samples_.back().Time - start_;
  // The last line tells the pass as a whole: its average and its length.
  // A pass that moved nothing, or too briefly to measure, has no rate to tell.
  const bool moved = elapsed >= kMinRateSeconds && figures.DoneBytes > 0;
  const double rate = finished ? (moved ? static_cast<double>(figures.DoneBytes) / elapsed : -1.0) : Rate();
  line += "  " + (rate >= 0.0 ? FormatBytes(static_cast<uint64_t>(rate)) : std::string("--")) + "/s";
  if (finished) {
    // Both conditions guard the estimate: no division by a zero rate, and no unsigned wrap when
    // more was done than announced. With 3.5 MiB to go at 512 KiB/s it says 7s.
    line += "  took " + FormatDuration(elapsed);
  } else if (rate > 0.0 && figures.TotalBytes >= figures.DoneBytes) {
    line += "  " + FormatDuration(static_cast<double>(figures.TotalBytes - figures.DoneBytes) / rate) + " left";
  } else {
    line += "  -- left";
  }
  if (!detail.empty()) line += "  " + std::string(detail);
  return line;
}

std::string CProgressLine::Update(std::string_view phase, const SProgressFigures& figures, std::string_view detail) {
  // Formatted even when nothing will be written, so that the rate window keeps getting samples
  // between plain lines.
  std::string line = Format(phase, figures, detail, false);
  if (terminal_) {
    CutLine(line, kMaxLineBytes);
    return "\r\033[K" + line;
  }
  const double now = samples_.back().Time;
  if (lastPlain_ >= 0.0 && now - lastPlain_ < kPlainLineSeconds) return {};
  lastPlain_ = now;
  return line + "\n";
}

std::string CProgressLine::Finish(std::string_view phase, const SProgressFigures& figures) {
  std::string line = Format(phase, figures, {}, true);
  if (terminal_) {
    CutLine(line, kMaxLineBytes);
    return "\r\033[K" + line + "\n";
  }
  return line + "\n";
}
