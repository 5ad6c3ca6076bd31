#pragma once
// Helpers shared by the GUI suites of the widget kit: reading what a program
// under test reported, running the X tools (xdotool, ImageMagick's import)
// on the session's display, and reading pixels of a screenshot.
// Called from the test thread only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "tests/Support/ChildProcess.h"

namespace UiTest {

std::string ReadOrEmpty(const std::filesystem::path& path);
bool Contains(const std::filesystem::path& path, const std::string& text);
// How many times `text` occurs in the file.
size_t CountIn(const std::filesystem::path& path, const std::string& text);

// The environment of GTK programs on the test display (the session sets
// DISPLAY for this process; children inherit it).
std::vector<std::pair<std::string, std::string>> GuiEnv();

// Runs an X tool to its end.
TestSupport::RunResult Tool(std::vector<std::string> args);

// A screenshot of the whole screen, with its pixels (0xRRGGBB).
class Screenshot {
 public:
  explicit Screenshot(const std::filesystem::path& png);
  bool Valid() const { return bitmap_ != nullptr; }
  int Width() const { return bitmap_ ? bitmap_->Width() : 0; }
  int Height() const { return bitmap_ ? bitmap_->Height() : 0; }
  uint32_t Rgb(int x, int y) const { return bitmap_ ? bitmap_->Pixel(x, y) & 0xFFFFFF : 0xFFFFFFFFu; }

 private:
  std::unique_ptr<Platform::Bitmap> bitmap_;
};

// The folder GUI suites keep their screenshots in: build/test-artifacts/<area>.
std::filesystem::path ArtefactFolder(const std::string& area);

}  // namespace UiTest
