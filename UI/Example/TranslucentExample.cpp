// A skinned dialog with one control of each kind, for people to look at and
// for the GUI test to drive. It draws its own skin (PNG files) into a folder
// first, then runs the dialog modally:
//
//   ui_example [--skin DIR] [--headless] [--backdrop]
//
// --backdrop shows an opaque window over the whole work area instead, which
// reports the clicks it receives (the test puts it under the example).
// Events are reported on stdout, one line each: "ready X Y W H" once the
// window is shown, "command ID" for every button click, "backdrop click X Y",
// and for the notice button (a message box): "tick" for each timer tick while
// it is up (timers keep running under a message box) and "notice answer N".
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"
#include "UI/TranslucentButton.h"
#include "UI/Example/ExampleReport.h"
#include "UI/TranslucentDialog.h"
#include "UI/TranslucentImage.h"
#include "UI/TranslucentProgressBar.h"
#include "UI/TranslucentStatic.h"

using namespace Platform;

namespace {

// main registers two dialog templates, paints the images and runs one of two modal dialogs,
// turning the DoModal result into the exit status. PaintSkin leaves PNG files in the skin folder
// and hands on only their paths, in an SExampleSkin that the example dialog refers to and does not
// copy. In that dialog DoDataExchange ties the control members to template ids, and
// OnInitChildrenWnds relies on this when it places, dresses and registers them. From then on
// WindowProc and OnCommand report events and pass what they do not consume to CTranslucentDialog.
constexpr int kExampleTemplate = 500;
constexpr int kBackdropTemplate = 501;
enum : int { kStart = 1001, kClose = 1002, kNotice = 1003, kLogo = 1101, kProgress = 1201, kServer = 1301, kVersion = 1302, kHelp = 1303 };

// Skin colours (straight ARGB).
constexpr uint32_t kPanel = 0xFF1E2A3A;
// Alpha 0x80 is 128 of 255, so the rim is about half transparent; the panel and the backdrop have
// alpha 0xFF and are opaque.
constexpr uint32_t kPanelEdge = 0x803C5A7A;
constexpr uint32_t kBackdrop = 0xFF3060A0;

// ---- the skin ----

class SkinPainter {
 public:
  explicit SkinPainter(std::string folder) : folder_(std::move(folder)) {}

  // Hands `paint` a canvas with its size as floats, then saves the result as <folder>/<name>.png.
  // A failed save is only printed: the path is returned all the same, so a caller cannot tell from
  // it whether the file was written.
  template <typename Paint>
  std::wstring Draw(const char* name, int width, int height, Paint paint) {
    Bitmap bitmap(width, height);
    {
      // The inner block ends the Graphics before SavePng, so drawing on the bitmap is over by the
      // time it is saved.
      Graphics graphics(bitmap);
      graphics.SetSmoothing(true);
      paint(graphics, static_cast<float>(width), static_cast<float>(height));
    }
    std::string path = folder_ + "/" + name + ".png";
    if (!bitmap.SavePng(path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return AnsiToWideOrEmpty(path);
  }

  std::wstring Button(const char* name, uint32_t face) {
    return Draw(name, 140, 40, [face](Graphics& g, float w, float h) {
      // The mask drops the caller's alpha and puts 0xFF in its place: 0x002070D0 and 0xFF2070D0
      // both paint 0xFF2070D0.
      g.FillRectangle(SolidBrush(0xFF000000 | (face & 0x00FFFFFF)), {0, 0, w, h});
      // White at alpha 0x40 (64 of 255, about a quarter) over the upper 20 of the 40 rows gives
      // the face a lighter top half.
      g.FillRectangle(SolidBrush(0x40FFFFFF), {0, 0, w, h / 2});
    });
  }

 private:
  std::string folder_;
};

// Holds file paths, not loaded images.
struct SExampleSkin {
  std::wstring background, logo, frame, bar, close, notice;
  SButtonImages start;
};

SExampleSkin PaintSkin(const std::string& folder) {
  // Must come before the first Draw: SkinPainter writes into the folder but does not create it.
  CreateDirectories(folder);
  SkinPainter painter(folder);
  SExampleSkin skin;
  // A 480 x 320 window: a panel with a soft half-transparent rim inside a
  // fully transparent 40 px margin.
  skin.background = painter.Draw("background", 480, 320, [](Graphics& g, float w, float h) {
    // The order matters. This rectangle spans x 36 to 444 and y 36 to 284; the panel painted next
    // covers 40 to 440 and 40 to 280, so only a 4 px ring of it stays in view.
    g.FillRectangle(SolidBrush(kPanelEdge), {36, 36, w - 72, h - 72});
    g.FillRectangle(SolidBrush(kPanel), {40, 40, w - 80, h - 80});
    g.FillRectangle(SolidBrush(0xFF2E4A6A), {40, 40, w - 80, 36});
  });
  skin.logo = painter.Draw("logo", 64, 64, [](Graphics& g, float w, float h) {
    g.FillEllipse(SolidBrush(0xFFE8A030), {0, 0, w, h});
    // The inner disc repeats the value of kPanel, so the logo looks like a ring lying on the
    // panel; change the two together.
    g.FillEllipse(SolidBrush(0xFF1E2A3A), {16, 16, w - 32, h - 32});
  });
  skin.frame = painter.Draw("frame", 300, 24, [](Graphics& g, float w, float h) {
    g.FillRectangle(SolidBrush(0xFFB8C4D0), {0, 0, w, h});
  });
  // 8 px smaller than the frame image in both directions, which leaves a 4 px border when the bar
  // is centred in it.
  skin.bar = painter.Draw("bar", 292, 16, [](Graphics& g, float w, float h) {
    g.FillRectangle(SolidBrush(0xFF40C060), {0, 0, w, h});
  });
  skin.close = painter.Draw("close", 24, 24, [](Graphics& g, float w, float h) {
    g.FillEllipse(SolidBrush(0xFFC03030), {0, 0, w, h});
  });
  skin.notice = painter.Draw("notice", 24, 24, [](Graphics& g, float w, float h) {
    g.FillEllipse(SolidBrush(0xFFE0C020), {0, 0, w, h});
  });
  // Filled by position, so the four pictures must stay in the order in which SButtonImages
  // declares its members; the last one is left empty.
  skin.start = {painter.Button("start_normal", 0xFF2070D0), painter.Button("start_disabled", 0xFF606060),
                painter.Button("start_highlight", 0xFF40A0FF), painter.Button("start_pressed", 0xFF104080),
                {}};
  return skin;
}

void RegisterTemplates() {
  RegisterDialogTemplate({.id = kExampleTemplate,
                          .cx = 320,
                          .cy = 200,
                          .caption = L"Vantor UI example",
                          .items = {
                              {.id = kLogo, .kind = DialogControlKind::Picture, .x = 40, .y = 56, .cx = 20, .cy = 20},
                              {.id = kStart, .kind = DialogControlKind::DefPushButton, .x = 187, .y = 140, .cx = 90, .cy = 20},
                              {.id = kClose, .kind = DialogControlKind::PushButton, .x = 264, .y = 30, .cx = 16, .cy = 16},
                              {.id = kNotice, .kind = DialogControlKind::PushButton, .x = 244, .y = 30, .cx = 16, .cy = 16},
                              {.id = kProgress, .kind = DialogControlKind::Progress, .x = 60, .y = 120, .cx = 200, .cy = 14},
                              {.id = kServer, .kind = DialogControlKind::Text, .x = 100, .y = 60, .cx = 170, .cy = 10},
                              {.id = kVersion, .kind = DialogControlKind::Text, .x = 100, .y = 88, .cx = 170, .cy = 10, .style = WS_VISIBLE | SS_RIGHT},
                              {.id = kHelp, .kind = DialogControlKind::Text, .x = 30, .y = 150, .cx = 100, .cy = 10},
                          }});
  RegisterDialogTemplate({.id = kBackdropTemplate, .cx = 100, .cy = 100, .caption = L"Vantor UI backdrop"});
}

// ---- the example dialog ----

class CExampleDialog : public CTranslucentDialog {
 public:
  // Keeps a reference to `skin`, which therefore has to outlive the dialog.
  explicit CExampleDialog(const SExampleSkin& skin) : CTranslucentDialog(kExampleTemplate), skin_(skin) {}

 protected:
  // Each id here must be an item of kExampleTemplate. A new control needs an id, a template item,
  // a line here, and its place and registration in OnInitChildrenWnds.
  void DoDataExchange() override {
    logo_.SubclassDlgItem(kLogo, this);
    start_.SubclassDlgItem(kStart, this);
    close_.SubclassDlgItem(kClose, this);
    notice_.SubclassDlgItem(kNotice, this);
    progress_.SubclassDlgItem(kProgress, this);
    server_.SubclassDlgItem(kServer, this);
    version_.SubclassDlgItem(kVersion, this);
    help_.SubclassDlgItem(kHelp, this);
  }

  void OnInitChildrenWnds() override {
    // Pixel places on the skin (the template's dialog units are a sketch).
    logo_.MoveWindow(60, 90, 1, 1);
    start_.MoveWindow(290, 230, 1, 1);
    close_.MoveWindow(408, 46, 1, 1);
    notice_.MoveWindow(376, 46, 1, 1);
    // The same 300 x 24 as the frame image that PaintSkin draws.
    progress_.MoveWindow(60, 180, 300, 24);
    server_.MoveWindow(140, 96, 280, 20);
    version_.MoveWindow(140, 130, 280, 20);
    help_.MoveWindow(60, 232, 200, 20);
    logo_.SetImages(std::span(&skin_.logo, 1));
    start_.SetImages(skin_.start);
    close_.SetImages({skin_.close});
    notice_.SetImages({skin_.notice});
    progress_.SetFrameImage(skin_.frame);
    progress_.SetBarImage(skin_.bar);
    progress_.SetRange(0, 100);
    progress_.SetPos(60);
    // The label does not follow the position by itself: whoever calls SetPos sets the text too, as
    // OnCommand does.
    progress_.SetWindowText(L"60%");
    start_.SetWindowText(L"开始游戏");
    server_.SetWindowText(L"当前服务器: 测试服 Test server");
    version_.SetWindowText(L"v1.0.0.1");
    help_.SetWindowText(L"如果对游戏有疑问，请联系客服");
    help_.SetTextColor(0xFFFFFFFF);
    help_.SetTextFont(L"黑体", 12, FontStyleRegular, Unit::Pixel);
    for (CTranslucentWnd* control : std::initializer_list<CTranslucentWnd*>{
             &progress_, &start_, &close_, &notice_, &logo_, &server_, &version_, &help_})
      RegisterTranslucentWnd(*control);
  }

  // Reports before it looks at the id, so commands left to the base class appear on stdout as
  // well.
  bool OnCommand(WPARAM wParam, LPARAM lParam) override {
    int id = static_cast<int>(LOWORD(wParam));
    Report("command %d", id);
    if (id == kStart) {
      // Steps by 10 and wraps after the full bar: from the initial 60 the clicks give 70, 80, 90,
      // 100, then 0. The label below reads the position back, so it shows the new value.
      progress_.SetPos(progress_.GetPos() >= 100 ? 0 : progress_.GetPos() + 10);
      progress_.SetWindowText(std::to_wstring(progress_.GetPos()) + L"%");
      OnUpdateView(0, 0);
      return true;
    }
    if (id == kNotice) {
      // The timer lives only as long as the message box, since MessageBox returns once it is
      // answered. At 100 ms a box that is up for 350 ms gives about three ticks.
      SetTimer(kTickTimer, 100);
      int answer = MessageBox(L"本游戏是一款玩法简单的射击类游戏。\r\n《Vantor》", L"Vantor notice", MB_OK);
      KillTimer(kTickTimer);
      Report("notice answer %d", answer);
      return true;
    }
    if (id == kClose) {
      // main turns IDCANCEL into exit status 0, so closing with this button counts as a normal
      // end.
      EndDialog(IDCANCEL);
      return true;
    }
    return CTranslucentDialog::OnCommand(wParam, lParam);
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER && wParam == kTickTimer) Report("tick");
    // WM_KICKIDLE comes again and again while the modal loop is idle, perhaps before the window is
    // shown; the flag and the visibility test together give one "ready" line, with the rectangle
    // in screen coordinates.
    if (message == WM_KICKIDLE && !reported_ && IsWindowVisible()) {
      reported_ = true;
      CRect r;
      GetWindowRect(&r);
      Report("ready %d %d %d %d", r.left, r.top, r.Width(), r.Height());
    }
    return CTranslucentDialog::WindowProc(message, wParam, lParam);
  }

 private:
  const SExampleSkin& skin_;
  CTranslucentImage logo_;
  static constexpr UINT_PTR kTickTimer = 7;
  CTranslucentButton start_, close_, notice_;
  CTranslucentProgressBar progress_;
  CTranslucentStatic server_, version_, help_;
  bool reported_ = false;
};

// An opaque window over the whole work area that reports clicks.
class CBackdropDialog : public CTranslucentDialog {
 public:
  CBackdropDialog() : CTranslucentDialog(kBackdropTemplate) {}

 protected:
  // Takes the same work area for which main paints the backdrop image, so picture and window agree
  // in size.
  void OnInitChildrenWnds() override {
    CRect area = GetWorkArea();
    MoveWindow(area.left, area.top, area.Width(), area.Height());
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_LBUTTONDOWN:
        // Client coordinates, counted from this window's own corner and not from the screen's.
        Report("backdrop click %d %d", GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;  // no move
      case WM_KICKIDLE:
        if (!reported_ && IsWindowVisible()) {
          reported_ = true;
          // The zeros are fixed, not a measured rectangle: this line tells only that the backdrop
          // is visible.
          Report("ready 0 0 0 0");
        }
        break;
    }
    return CTranslucentDialog::WindowProc(message, wParam, lParam);
  }

 private:
  bool reported_ = false;
};

}  // namespace

// Returns 0 after an information option or when the dialog ends with IDCANCEL, 2 when the
// background cannot be set, and 1 for any other dialog result.
int main(int argc, char** argv) {
  if (AnswerInfoOption(argc, argv, "ui_example",
                       "usage: ui_example [--skin DIR] [--headless] [--backdrop]\n"
                       "       ui_example --help | --version\n"
                       "A skinned dialog with one control of each kind; events on stdout.\n"))
    return 0;
  std::string skinFolder = RuntimeDir() + "/ui-example-skin";
  bool headless = false, backdrop = false;
  // Unknown arguments are passed over silently, as is a --skin with no value after it; when --skin
  // is repeated the last one wins.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--skin") && i + 1 < argc)
      skinFolder = argv[++i];
    else if (!std::strcmp(argv[i], "--headless"))
      headless = true;
    else if (!std::strcmp(argv[i], "--backdrop"))
      backdrop = true;
  }
  WindowBackend backend = InitWindowSystem(!headless);
  std::fprintf(stderr, "window backend: %s\n", backend == WindowBackend::Gtk ? "GTK" : "Headless");
  RegisterTemplates();
  // Needed for --backdrop too: it creates the folder into which the backdrop image is written
  // below.
  SExampleSkin skin = PaintSkin(skinFolder);
  if (backdrop) {
    CBackdropDialog dialog;
    CRect area = GetWorkArea();
    std::wstring solid = SkinPainter(skinFolder).Draw("backdrop", area.Width(), area.Height(),
                                                      [](Graphics& g, float w, float h) {
                                                        g.FillRectangle(SolidBrush(kBackdrop), {0, 0, w, h});
                                                      });
    if (!dialog.SetBackground(solid)) return 2;
    return dialog.DoModal() == IDCANCEL ? 0 : 1;
  }
  CExampleDialog dialog(skin);
  if (!dialog.SetBackground(skin.background)) return 2;
  return dialog.DoModal() == IDCANCEL ? 0 : 1;
}
