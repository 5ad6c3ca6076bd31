// vantor-skin: draws a plain launcher skin - every image the main dialog
// loads from OperatorTex - into a launcher folder, for the demo and the tests.
//
//   vantor-skin <launcher folder>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Text.h"

using namespace Platform;

namespace {

constexpr uint32_t kPanel = 0xFF18222E;
constexpr uint32_t kAccent = 0xFF2F80C8;
constexpr uint32_t kText = 0xFFF2F5F8;

class CSkinWriter {
 public:
  explicit CSkinWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool ok = true;

  template <typename Paint>
  void Draw(const std::string& name, int width, int height, Paint paint) {
    Bitmap bitmap(width, height);
    {
      Graphics graphics(bitmap);
      graphics.SetSmoothing(true);
      paint(graphics, static_cast<float>(width), static_cast<float>(height));
    }
    const std::string path = (folder_ / (name + ".png")).string();
    if (!bitmap.SavePng(path)) {
      std::fprintf(stderr, "vantor-skin: cannot write %s\n", path.c_str());
      ok = false;
    }
  }

  void Face(const std::string& name, int width, int height, uint32_t fill, const wchar_t* label) {
    Draw(name, width, height, [&](Graphics& g, float w, float h) {
      g.FillRectangle(SolidBrush(fill), {0, 0, w, h});
      g.FillRectangle(SolidBrush(0x30FFFFFF), {0, 0, w, h / 2});
      if (label && *label) {
        Font font(L"Sans", h * 0.45f, FontStyleBold, Unit::Pixel);
        g.DrawString(label, font, {0, 0, w, h}, {StringAlignment::Center, StringAlignment::Center}, SolidBrush(kText));
      }
    });
  }

  // Normal, highlight and pressed looks of a button.
  void Button(const std::string& name, int width, int height, uint32_t fill, const wchar_t* label,
              const char* highlight = "HighLight") {
    Face(name + "_Normal", width, height, fill, label);
    Face(name + "_" + highlight, width, height, Lighter(fill), label);
    Face(name + "_Pressed", width, height, Darker(fill), label);
  }

  static uint32_t Lighter(uint32_t c) { return Scale(c, 1.25f); }
  static uint32_t Darker(uint32_t c) { return Scale(c, 0.7f); }

 private:
  static uint32_t Scale(uint32_t c, float f) {
    auto channel = [&](int shift) {
      const float v = static_cast<float>((c >> shift) & 0xFF) * f;
      return static_cast<uint32_t>(v > 255 ? 255 : v) << shift;
    };
    return (c & 0xFF000000u) | channel(16) | channel(8) | channel(0);
  }
  std::filesystem::path folder_;
};

void DrawSkin(CSkinWriter& s) {
  // The window: a panel with soft transparent edges over the area the
  // template's controls occupy.
  s.Draw("Launcher", 1040, 680, [](Graphics& g, float w, float h) {
    const float left = 110, top = 30, right = 930, bottom = 650;
    for (int i = 0; i < 12; ++i) {
      const float edge = static_cast<float>(12 - i);
      const uint32_t alpha = static_cast<uint32_t>(20 * (i + 1)) << 24;
      g.FillRectangle(SolidBrush(alpha | (kPanel & 0xFFFFFF)),
                      {left - edge, top - edge, right - left + 2 * edge, bottom - top + 2 * edge});
    }
    g.FillRectangle(SolidBrush(kPanel), {left, top, right - left, bottom - top});
    g.FillRectangle(SolidBrush(0xFF22364C), {left, top, right - left, 60});
    Font title(L"Sans", 22, FontStyleBold, Unit::Pixel);
    g.DrawString(L"VANTOR", title, {left + 20, top + 14, 300, 40}, {}, SolidBrush(kText));
    (void)w;
    (void)h;
  });
  s.Face("LaunchButton_Normal", 200, 44, kAccent, L"开始游戏");
  s.Face("LaunchButton_HighLight", 200, 44, CSkinWriter::Lighter(kAccent), L"开始游戏");
  s.Face("LaunchButton_Pressed", 200, 44, CSkinWriter::Darker(kAccent), L"开始游戏");
  s.Face("LaunchButton_Disable", 200, 44, 0xFF505A64, L"开始游戏");
  s.Button("RepairButton", 26, 26, 0xFF3A4A5C, L"⚙");
  for (const char* name : {"RegisterButton", "ForumButton", "RechargeButton", "CustomerServiceButton", "HomePageButton"})
    s.Button(name, 76, 22, 0xFF2A3C50, nullptr);
  s.Button("CloseButton", 22, 22, 0xFFB03A3A, L"×");
  s.Button("MinimizeButton", 22, 22, 0xFF3A4A5C, L"–");
  s.Button("ReServerButton", 76, 22, 0xFF2A3C50, L"选择服务器");
  s.Button("JoinQQButton", 64, 22, 0xFF2A3C50, nullptr);
  s.Button("CallHelpButton", 64, 22, 0xFF2A3C50, nullptr, "Highlight");
  s.Face("Age", 30, 30, 0xFF3C8C3C, L"12+");
  s.Draw("Progress_Frame", 276, 14, [](Graphics& g, float w, float h) { g.FillRectangle(SolidBrush(0xFF0C1218), {0, 0, w, h}); });
  s.Draw("Progress", 276, 14, [](Graphics& g, float w, float h) { g.FillRectangle(SolidBrush(kAccent), {1, 1, w - 2, h - 2}); });
  s.Draw("CurrentSelection", 30, 30, [](Graphics& g, float w, float h) { g.FillEllipse(SolidBrush(kAccent), {4, 4, w - 8, h - 8}); });
  s.Draw("PasswordInputBox", 120, 26, [](Graphics& g, float w, float h) { g.FillRectangle(SolidBrush(0x60FFFFFF), {0, 0, w, h}); });
  for (const char* name : {"WebBG_Little", "WebBG_Empty", "WebFG_Loading", "SelectServer"})
    s.Draw(name, 40, 40, [](Graphics& g, float w, float h) { g.FillRectangle(SolidBrush(0x40FFFFFF), {0, 0, w, h}); });
  for (const char* name : {"ChannelLogo", "PlatformLogo", "Logo", "Propaganda"})
    s.Face(name, 60, 30, 0xFF2A3C50, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fprintf(argc == 2 ? stdout : stderr, "usage: vantor-skin <launcher folder>\n"
                 "       vantor-skin --help | --version\n"
                 "Draws every image of the launcher's skin into <launcher folder>/OperatorTex.\n");
    return argc == 2 ? 0 : 1;
  }
  if (std::string(argv[1]) == "--version") {
    std::printf("vantor-skin %s\n", VANTOR_VERSION);
    return 0;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "OperatorTex";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "vantor-skin: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  CSkinWriter writer(folder);
  DrawSkin(writer);
  return writer.ok ? 0 : 1;
}
