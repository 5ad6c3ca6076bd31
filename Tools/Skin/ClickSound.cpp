#include "Tools/Skin/ClickSound.h"

#include <cmath>
#include <cstdio>

namespace Skin {

namespace {

constexpr uint32_t kRate = 44100;
// 40 ms: long enough to be heard as a tick, short enough that fast clicks
// do not pile up into a buzz.
constexpr uint32_t kSamples = kRate * 40 / 1000;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

// Two damped partials and a 2 ms burst of noise for the attack; the noise
// comes from a fixed linear congruential sequence so the file never changes.
int16_t Sample(uint32_t i, uint32_t& seed) {
  const double t = static_cast<double>(i) / kRate;
  const double body = 0.55 * std::sin(2 * M_PI * 1750 * t) + 0.25 * std::sin(2 * M_PI * 3100 * t);
  seed = seed * 1664525u + 1013904223u;
  const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * (t < 0.002 ? 0.6 : 0.0);
  const double envelope = std::exp(-t / 0.006) * std::min(1.0, t / 0.0005);
  return static_cast<int16_t>(std::lround((body + noise) * envelope * 0.6 * 32767));
}

}  // namespace

std::vector<uint8_t> ClickSoundWav() {
  const uint32_t dataBytes = kSamples * 2;
  std::vector<uint8_t> out;
  out.reserve(44 + dataBytes);
  PutTag(out, "RIFF");
  Put32(out, 36 + dataBytes);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, kRate);
  Put32(out, kRate * 2);  // bytes per second
  Put16(out, 2);          // block align
  Put16(out, 16);         // bits per sample
  PutTag(out, "data");
  Put32(out, dataBytes);
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < kSamples; ++i) Put16(out, static_cast<uint16_t>(Sample(i, seed)));
  return out;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace Skin
