#pragma once
// The buttons' click sound: a short, soft tick as a 16-bit mono PCM WAV file.
#include <cstdint>
#include <string>
#include <vector>

namespace Skin {

// The whole file (RIFF header and samples); the same bytes on every run.
std::vector<uint8_t> ClickSoundWav();
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace Skin
