/*
 * Reads child programs' output files and runs X tools as child processes for the GUI suites. The
 * text searches reread the whole file on each call, so a caller can poll a file that is still
 * being written. Tool gives its children GuiEnv and a time limit, and Screenshot captures through
 * it.
 */
#include "tests/UI/GuiTools.h"

#include <fstream>
#include <sstream>

#include "Platform/System/Text.h"
#include "UI/TranslucentWnd.h"
#include "tests/Support/Wait.h"

namespace fs = std::filesystem;
using namespace Platform;

namespace UiTest {

std::string ReadOrEmpty(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  // A file that can't be opened inserts nothing, so the result is empty.
  text << in.rdbuf();
  return text.str();
}

bool Contains(const fs::path& path, const std::string& text) {
  return ReadOrEmpty(path).find(text) != std::string::npos;
}

size_t CountIn(const fs::path& path, const std::string& text) {
  std::string content = ReadOrEmpty(path);
  size_t n = 0;
  // Advancing by one counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) ++n;
  return n;
}

std::vector<std::pair<std::string, std::string>> GuiEnv() {
  return {{"GDK_BACKEND", "x11"}, {"GDK_GL", "disable"}, {"NO_AT_BRIDGE", "1"}};
}

TestSupport::RunResult Tool(std::vector<std::string> args) {
  return TestSupport::RunChild({.args = std::move(args), .env = GuiEnv()}, TestSupport::kGenerousTimeout);
}

Screenshot::Screenshot(const fs::path& png) {
  TestSupport::RunResult result = Tool({"import", "-window", "root", png.string()});
  // Any early return leaves bitmap_ null, so Valid() is false and Rgb() gives 0xFFFFFFFF, which no
  // masked pixel equals.
  if (result.exitCode != 0) return;
  std::unique_ptr<Image> image = LoadImageFromFile(AnsiToWideOrEmpty(png.string()));
  if (!image || image->Empty()) return;
  bitmap_ = std::make_unique<Bitmap>(image->Width(), image->Height());
  Graphics graphics(*bitmap_);
  graphics.DrawImage(*image, 0, 0, {0, 0, image->Width(), image->Height()});
}

fs::path ArtefactFolder(const std::string& area) {
  fs::path folder = fs::path(VANTOR_BIN_DIR).parent_path() / "test-artifacts" / area;
  fs::create_directories(folder);
  return folder;
}

}  // namespace UiTest
