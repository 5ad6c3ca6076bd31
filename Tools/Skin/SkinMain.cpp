// vantor-skin: draws the demo skin - every image the main dialog loads from
// OperatorTex, and the buttons' click sound - into a launcher folder, for the
// demo and the tests.
//
//   vantor-skin <launcher folder>
//
// One palette for everything: a deep slate panel, amber for what the player
// acts on (the labels the launcher draws are amber too), blue for progress.
// Every text is at least 12 px: the skin is not scaled with the screen, so
// what reads at 100 % reads at 125 % as well. Places are the controls' pixel
// positions at scale 1 (dialog units x 6/4, y 13/8); a control takes the
// size of its normal image.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "Tools/Skin/ClickSound.h"
#include "Tools/Skin/SkinCanvas.h"

using namespace Skin;

namespace {

constexpr Rgba kInk{0xFF0C1117};
constexpr Rgba kPanelTop{0xFF1D2A39};
constexpr Rgba kPanelBottom{0xFF111922};
constexpr Rgba kLine{0xFF2E4156};
constexpr Rgba kAmber{0xFFF2A457};
constexpr Rgba kAmberDeep{0xFFD07A24};
constexpr Rgba kBlue{0xFF4A9FE3};
constexpr Rgba kBlueDeep{0xFF1F5E9E};
constexpr Rgba kText{0xFFEEF2F6};
constexpr Rgba kMuted{0xFF8FA3B8};
constexpr Rgba kGreen{0xFF4CC38A};
constexpr Rgba kWhite{0xFFFFFFFF};
constexpr Rgba kBlack{0xFF000000};

// What a button face is drawn with in its normal look; the other looks are
// derived from it so that every button lights up and sinks alike.
struct SFaceStyle {
  Rgba top, bottom, border, ink;
  double radius;
};

constexpr SFaceStyle kPrimary{{0xFFF7B56A}, {0xFFD9822B}, {0xFFFFC98A}, {0xFF2A1806}, 8};
constexpr SFaceStyle kSecondary{{0xFF2C425A}, {0xFF1E2E40}, {0xFF3E5A78}, kText, 5};
constexpr SFaceStyle kGhost{{0x14FFFFFF}, {0x08FFFFFF}, {0xFF34495F}, {0xFFC9D4DF}, 4};
constexpr SFaceStyle kWindowKey{{0x00FFFFFF}, {0x00FFFFFF}, {0x00FFFFFF}, kMuted, 5};

enum class ELook { Normal, Highlight, Pressed, Disabled };

using Glyph = std::function<void(CCanvas&, const Box&, Rgba ink)>;

Glyph Label(std::string text, double sizePx, bool bold = false) {
  return [text = std::move(text), sizePx, bold](CCanvas& c, const Box& box, Rgba ink) {
    c.Text(text, box, {.sizePx = sizePx, .bold = bold, .color = ink});
  };
}

class CSkinWriter {
 public:
  explicit CSkinWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool Ok() const { return ok_; }

  void Save(const CCanvas& canvas, const std::string& name) {
    const std::string path = (folder_ / (name + ".png")).string();
    if (!canvas.SavePng(path)) Fail(path);
  }

  void Face(const std::string& name, int w, int h, const SFaceStyle& style, ELook look, const Glyph& glyph) {
    CCanvas c(w, h);
    Box box = c.Whole().Inset(1);
    Rgba top = style.top, bottom = style.bottom, border = style.border, ink = style.ink;
    double dy = 0;
    switch (look) {
      case ELook::Normal: break;
      case ELook::Highlight:
        top = top.Mixed(kWhite.WithAlpha(std::max(top.a(), 0.16)), 0.18);
        bottom = bottom.Mixed(kWhite.WithAlpha(std::max(bottom.a(), 0.10)), 0.12);
        border = kAmber;
        if (&style != &kPrimary) ink = kAmber;
        break;
      case ELook::Pressed:
        top = style.bottom.Mixed(kBlack.WithAlpha(style.bottom.a()), 0.25);
        bottom = style.top.Mixed(kBlack.WithAlpha(style.top.a()), 0.15);
        border = border.Mixed(kBlack, 0.3);
        dy = 1;
        break;
      case ELook::Disabled:
        top = Rgba{0xFF46505C};
        bottom = Rgba{0xFF343C46};
        border = Rgba{0xFF56616E};
        ink = Rgba{0xFF9AA4AF};
        break;
    }
    c.FillRoundedGradient(box, style.radius, top, bottom);
    if (look != ELook::Pressed && look != ELook::Disabled && top.a() > 0.5)  // the sheen of a raised face
      c.FillRoundedGradient({box.x + 1, box.y + 1, box.w - 2, box.h / 2}, style.radius - 1, kWhite.WithAlpha(0.22),
                            kWhite.WithAlpha(0.02));
    if (border.a() > 0) c.StrokeRounded(box, style.radius, 1, border);
    glyph(c, {box.x, box.y + dy, box.w, box.h}, ink);
    Save(c, name);
  }

  // Normal, highlight and pressed looks (the disabled look too when asked):
  // "<name>_Normal", "<name>_<highlight>", "<name>_Pressed", "<name>_Disable".
  void Button(const std::string& name, int w, int h, const SFaceStyle& style, const Glyph& glyph,
              const char* highlight = "HighLight", bool disabled = false) {
    Face(name + "_Normal", w, h, style, ELook::Normal, glyph);
    Face(name + "_" + highlight, w, h, style, ELook::Highlight, glyph);
    Face(name + "_Pressed", w, h, style, ELook::Pressed, glyph);
    if (disabled) Face(name + "_Disable", w, h, style, ELook::Disabled, glyph);
  }

  void Sound(const std::string& name) {
    const std::string path = (folder_.parent_path() / name).string();
    if (!WriteFile(path, ClickSoundWav())) Fail(path);
  }

 private:
  void Fail(const std::string& path) {
    std::fprintf(stderr, "vantor-skin: cannot write %s\n", path.c_str());
    ok_ = false;
  }
  std::filesystem::path folder_;
  bool ok_ = true;
};

// ---- the window ----

// The panel lies under every control's place at each screen scale: at 125 %
// the controls sit 7 % further right and 1 % lower (the layout factors), so
// the close button ends near x 953 and the logos near y 624. The margin
// around it fades to fully transparent, which the window shows as a soft
// shadow and lets clicks through.
constexpr Box kPanel{110, 40, 866, 612};

void DrawBackground(CSkinWriter& s) {
  CCanvas c(1086, 692);
  c.Glow(kPanel, 18, 28, kBlack.WithAlpha(0.55));
  c.FillRoundedGradient(kPanel, 18, kPanelTop, kPanelBottom);
  // Header band with the title; the link buttons sit on its lower edge.
  c.ClipRounded(kPanel, 18);
  c.FillRoundedGradient({kPanel.x, kPanel.y, kPanel.w, 108}, 0, Rgba{0xFF26384C}, Rgba{0xFF1D2A39});
  c.ResetClip();
  c.Line(kPanel.x + 18, 148, kPanel.x + kPanel.w - 18, 148, 1, kLine);
  c.Text("VANTOR", {150, 58, 220, 36}, {.sizePx = 30, .bold = true, .color = kAmber, .align = Align::Left,
                                        .letterSpacingPx = 5});
  c.Text("演示启动器 · Demo", {152, 96, 200, 16}, {.sizePx = 12, .color = kMuted, .align = Align::Left});
  // The card that groups server, start, progress and status.
  const Box card{262, 366, 650, 158};
  c.FillRounded(card, 12, Rgba{0xFF16212C});
  c.StrokeRounded(card, 12, 1, Rgba{0xFF263749});
  // The footer with the logos.
  c.Line(kPanel.x + 18, 566, kPanel.x + kPanel.w - 18, 566, 1, kLine);
  c.Text("© Vantor 演示 · 仅供测试", {kPanel.x + kPanel.w - 330, 626, 300, 14}, {.sizePx = 12, .color = Rgba{0xFF5E7085}, .align = Align::Right});
  s.Save(c, "Launcher");
}

// The picture over the middle of the window: the game's key art.
void DrawBanner(CSkinWriter& s) {
  CCanvas c(652, 200);
  const Box whole = c.Whole();
  c.FillRoundedGradient(whole, 12, Rgba{0xFF1B2B46}, Rgba{0xFFE39A52});
  cairo_t* cr = c.Context();
  c.FillCircle(470, 150, 54, Rgba{0xFFFFD08A});
  c.FillCircle(470, 150, 70, Rgba{0x33FFD08A});
  const struct { Rgba color; double base, amp, freq, phase; } ridges[] = {
      {Rgba{0xFF3B4B68}, 150, 26, 0.018, 0.4},
      {Rgba{0xFF26334A}, 168, 22, 0.027, 1.9},
      {Rgba{0xFF141D2B}, 186, 14, 0.041, 3.1},
  };
  for (const auto& ridge : ridges) {
    cairo_move_to(cr, 0, whole.h);
    for (int x = 0; x <= whole.w; x += 4)
      cairo_line_to(cr, x, ridge.base - ridge.amp * std::fabs(std::sin(x * ridge.freq + ridge.phase)) -
                               ridge.amp * 0.4 * std::sin(x * ridge.freq * 2.7));
    cairo_line_to(cr, whole.w, whole.h);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, ridge.color.r(), ridge.color.g(), ridge.color.b(), 1);
    cairo_fill(cr);
  }
  // Round the corners off again after the ridges (they were drawn square).
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
  c.FillRounded(whole, 12, kWhite);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  c.Text("VANTOR", {28, 30, 400, 56}, {.sizePx = 46, .bold = true, .color = kWhite, .align = Align::Left,
                                       .letterSpacingPx = 6, .shadow = true});
  c.Text("演示服务器现已开放", {30, 90, 400, 22}, {.sizePx = 17, .bold = true, .color = kText, .align = Align::Left,
                                                 .shadow = true});
  c.Text("选择服务器，点击「开始游戏」进入战场", {30, 116, 420, 20},
         {.sizePx = 13, .color = Rgba{0xFFDDE6EF}, .align = Align::Left, .shadow = true});
  c.StrokeRounded(whole, 12, 1, Rgba{0x66FFFFFF});
  s.Save(c, "WebBG_Little");
}

void DrawWebAreas(CSkinWriter& s) {
  {  // behind the server page, and behind the login page of the web channels
    CCanvas c(682, 437);
    c.FillRounded(c.Whole(), 14, Rgba{0xF20C1117});
    c.StrokeRounded(c.Whole(), 14, 2, kAmber);
    s.Save(c, "SelectServer");
  }
  {  // ends above the row the web-login layout moves the status controls to
    CCanvas c(682, 391);
    c.FillRounded(c.Whole(), 14, Rgba{0xEE111922});
    c.StrokeRounded(c.Whole(), 14, 1, kLine);
    s.Save(c, "WebBG_Empty");
  }
  {  // over a web page until it has loaded
    CCanvas c(648, 403);
    c.FillRounded(c.Whole(), 10, Rgba{0xFF141D27});
    cairo_t* cr = c.Context();
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgba(cr, kAmber.r(), kAmber.g(), kAmber.b(), 1);
    cairo_arc(cr, 324, 180, 18, 0, 1.5 * M_PI);
    cairo_stroke(cr);
    c.Text("正在加载…", {0, 212, 648, 24}, {.sizePx = 14, .color = kMuted});
    s.Save(c, "WebFG_Loading");
  }
}

void DrawServerRow(CSkinWriter& s) {
  {  // the chosen server: a ring with an "online" dot
    CCanvas c(31, 31);
    c.FillCircle(15.5, 15.5, 14, Rgba{0xFF0F1720});
    c.StrokeCircle(15.5, 15.5, 13, 2, kGreen.WithAlpha(0.55));
    c.FillCircle(15.5, 15.5, 6, kGreen);
    c.FillCircle(13.5, 13.5, 2, kWhite.WithAlpha(0.6));
    s.Save(c, "CurrentSelection");
  }
  {  // the field behind the server name
    CCanvas c(190, 30);
    c.FillRounded(c.Whole().Inset(0.5), 6, kInk);
    c.StrokeRounded(c.Whole(), 6, 1, kLine);
    s.Save(c, "PasswordInputBox");
  }
}

void DrawProgress(CSkinWriter& s) {
  {
    CCanvas c(280, 18);
    c.FillRounded(c.Whole(), 9, Rgba{0xFF0A0F15});
    c.StrokeRounded(c.Whole(), 9, 1, kLine);
    s.Save(c, "Progress_Frame");
  }
  {
    CCanvas c(280, 18);
    const Box bar = c.Whole().Inset(2);
    c.FillRoundedGradient(bar, 7, kBlue, kBlueDeep);
    c.FillRoundedGradient({bar.x + 1, bar.y + 1, bar.w - 2, bar.h / 2}, 6, kWhite.WithAlpha(0.35), kWhite.WithAlpha(0.05));
    s.Save(c, "Progress");
  }
}

// A logo plate: an emblem and a word.
void Logo(CSkinWriter& s, const std::string& name, const std::string& word, Rgba emblem) {
  CCanvas c(96, 36);
  c.FillRounded(c.Whole(), 8, Rgba{0x22FFFFFF});
  c.StrokeRounded(c.Whole(), 8, 1, Rgba{0x33FFFFFF});
  c.FillCircle(18, 18, 10, emblem);
  c.FillCircle(18, 18, 4, kInk);
  c.Text(word, {32, 0, 60, 36}, {.sizePx = 12, .bold = true, .color = kText, .align = Align::Left});
  s.Save(c, name);
}

void DrawLogos(CSkinWriter& s) {
  Logo(s, "ChannelLogo", "演示渠道", kGreen);
  Logo(s, "PlatformLogo", "平台", kBlue);
  {
    CCanvas c(96, 36);
    c.Text("VANTOR", c.Whole(), {.sizePx = 17, .bold = true, .color = kAmber, .letterSpacingPx = 2});
    s.Save(c, "Logo");
  }
  {
    CCanvas c(280, 40);
    c.FillRoundedGradient(c.Whole(), 8, Rgba{0xFF3A2A18}, Rgba{0xFF24190E});
    c.StrokeRounded(c.Whole(), 8, 1, kAmberDeep);
    c.Text("冬季赛季 · 演示活动进行中", c.Whole(), {.sizePx = 14, .bold = true, .color = kAmber});
    s.Save(c, "Propaganda");
  }
}

void DrawButtons(CSkinWriter& s) {
  s.Button("LaunchButton", 210, 52, kPrimary, Label("开始游戏", 21, true), "HighLight", true);
  s.Button("ReServerButton", 75, 22, kSecondary, Label("选择服务器", 12));
  for (const auto& [name, text] : {std::pair{"HomePageButton", "官方网站"}, {"RechargeButton", "充值中心"},
                                   {"ForumButton", "游戏论坛"}, {"RegisterButton", "注册账号"},
                                   {"CustomerServiceButton", "客服中心"}})
    s.Button(name, 75, 23, kGhost, Label(text, 12));
  s.Button("CallHelpButton", 44, 20, kGhost, Label("帮助", 12), "Highlight");
  s.Button("JoinQQButton", 44, 20, kGhost, Label("加群", 12));
  s.Button("CloseButton", 24, 24, kWindowKey, [](CCanvas& c, const Box& b, Rgba ink) {
    const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    c.Line(cx - 5, cy - 5, cx + 5, cy + 5, 1.8, ink);
    c.Line(cx + 5, cy - 5, cx - 5, cy + 5, 1.8, ink);
  });
  s.Button("MinimizeButton", 24, 24, kWindowKey, [](CCanvas& c, const Box& b, Rgba ink) {
    const double cy = b.y + b.h / 2 + 3;
    c.Line(b.x + b.w / 2 - 6, cy, b.x + b.w / 2 + 6, cy, 1.8, ink);
  });
  // Repair: a wrench-like ring with a handle.
  s.Button("RepairButton", 28, 28, kSecondary, [](CCanvas& c, const Box& b, Rgba ink) {
    const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
    c.StrokeCircle(cx + 2.5, cy - 2.5, 4.5, 2.2, ink);
    c.Line(cx - 0.5, cy + 0.5, cx - 6, cy + 6, 2.6, ink);
  });
  // The age notice: a badge, the same image in every look.
  CCanvas age(44, 50);
  age.FillRoundedGradient(age.Whole().Inset(1), 8, Rgba{0xFF3FA86F}, Rgba{0xFF2A7A4F});
  age.StrokeRounded(age.Whole(), 8, 1, Rgba{0xFF7FD9A8});
  age.Text("12+", {0, 4, 44, 24}, {.sizePx = 17, .bold = true, .color = kWhite});
  age.Text("适龄", {0, 28, 44, 16}, {.sizePx = 12, .color = kWhite});
  s.Save(age, "Age");
}

int Usage(bool asked) {
  std::fprintf(asked ? stdout : stderr,
               "usage: vantor-skin <launcher folder>\n"
               "       vantor-skin --help | --version\n"
               "Draws every image of the launcher's skin into <launcher folder>/OperatorTex and\n"
               "the buttons' click sound into <launcher folder>/click.\n");
  return asked ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage(false);
  const std::string arg = argv[1];
  if (arg == "--help") return Usage(true);
  if (arg == "--version") {
    std::printf("vantor-skin %s\n", VANTOR_VERSION);
    return 0;
  }
  const std::filesystem::path folder = std::filesystem::path(arg) / "OperatorTex";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "vantor-skin: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  CSkinWriter writer(folder);
  DrawBackground(writer);
  DrawBanner(writer);
  DrawWebAreas(writer);
  DrawServerRow(writer);
  DrawProgress(writer);
  DrawLogos(writer);
  DrawButtons(writer);
  writer.Sound("click");
  return writer.Ok() ? 0 : 1;
}
