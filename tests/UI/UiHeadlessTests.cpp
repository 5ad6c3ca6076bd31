// The translucent widget kit on the Headless backend: what the composed
// window image holds, and how the controls behave under routed mouse input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Text.h"
#include "Platform/Window/Headless.h"
#include "UI/TranslucentButton.h"
#include "UI/TranslucentDialog.h"
#include "UI/TranslucentImage.h"
#include "UI/TranslucentProgressBar.h"
#include "UI/TranslucentStatic.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

using namespace Platform;

namespace {

// A stepped clock for timers, hover and double clicks.
int64_t g_now = 1'000'000;
// Time stands still until a test adds to g_now, so what falls due by the clock is under the test's
// control. Nothing sets the value back between tests; it just grows from one to the next.
int64_t TestClock() { return g_now; }

constexpr int kTemplate = 9001;
// These ids tie the template registered in SetUp to the members bound in DoDataExchange, so a
// control added to one has to be added to the other.
enum : int {
  kButton = 1001,
  kPictureA = 1101,
  kPictureB = 1102,
  kProgress = 1201,
  kLabel = 1301,
  kRightLabel = 1302,
};

// Opaque colours, one per state image, so a pixel tells which one is shown.
constexpr uint32_t kBackground = 0xFF203040;
constexpr uint32_t kNormal = 0xFF00C000;
constexpr uint32_t kDisabled = 0xFF808080;
constexpr uint32_t kHighlight = 0xFF00FFFF;
constexpr uint32_t kPressed = 0xFFC00000;
constexpr uint32_t kChecked = 0xFFC000C0;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kFrame = 0xFF404040;
constexpr uint32_t kBar = 0xFFFFC000;

// The test dialog: one control of each kind, placed in pixels by the test.
class TestDialog : public CTranslucentDialog {
 public:
  TestDialog() : CTranslucentDialog(kTemplate) {}

  CTranslucentButton button;
  CTranslucentImage pictureA, pictureB;
  CTranslucentProgressBar progress;
  CTranslucentStatic label, rightLabel;
  std::function<void(TestDialog&)> setUp;  // runs in OnInitChildrenWnds
  // Holds the low word of wParam for each WM_COMMAND, the control or command id, in order of
  // arrival. Tests compare the whole vector, so an extra or repeated command fails them as well.
  std::vector<int> commands;
  // Holds the full wParam, low bits included, so a move begun from the surface appears as SC_MOVE
  // | HTCAPTION (0xF010 + 2 = 0xF012).
  std::vector<WPARAM> systemCommands;
  // When set, a move request is still recorded but does not reach the base class, so tests can see
  // that a press asked for a move while the window stays put.
  bool refuseMove = false;

 protected:
  void DoDataExchange() override {
    button.SubclassDlgItem(kButton, this);
    pictureA.SubclassDlgItem(kPictureA, this);
    pictureB.SubclassDlgItem(kPictureB, this);
    progress.SubclassDlgItem(kProgress, this);
    label.SubclassDlgItem(kLabel, this);
    rightLabel.SubclassDlgItem(kRightLabel, this);
  }
  void OnInitChildrenWnds() override {
    // Open({}) leaves the function empty, and calling an empty std::function throws, hence the
    // check.
    if (setUp) setUp(*this);
  }
  bool OnCommand(WPARAM wParam, LPARAM lParam) override {
    commands.push_back(static_cast<int>(LOWORD(wParam)));
    return CTranslucentDialog::OnCommand(wParam, lParam);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SYSCOMMAND) {
      systemCommands.push_back(wParam);
      // The low four bits of a WM_SYSCOMMAND wParam do not belong to the command, so they are
      // masked off first: 0xF012 & 0xFFF0 = 0xF010 = SC_MOVE. A plain comparison with SC_MOVE
      // would miss a drag from the surface.
      if (refuseMove && (wParam & 0xFFF0) == SC_MOVE) return 0;
    }
    return CTranslucentDialog::WindowProc(message, wParam, lParam);
  }
};

// Each test gets a fresh dialog and folder, but the clock, work area, click sound, sound log and
// template registry are global to the process. SetUp therefore puts them into a known state before
// any window exists.
class UiHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitWindowSystem(false), WindowBackend::Headless);
    SetWindowClock(TestClock);
    Headless::SetWorkArea({0, 0, 1000, 800});
    Headless::ClearSoundRequests();
    SetButtonClickSound({});
    // The items carry no positions or sizes; each test places the controls it uses from its setUp
    // callback. The 100 x 60 size does not decide the window either: tests that open a 300 x 200
    // background get a 300 x 200 window.
    RegisterDialogTemplate({.id = kTemplate,
                            .cx = 100,
                            .cy = 60,
                            .caption = L"kit test",
                            .items = {
                                {.id = kPictureA, .kind = DialogControlKind::Picture},
                                {.id = kPictureB, .kind = DialogControlKind::Picture},
                                {.id = kProgress, .kind = DialogControlKind::Progress},
                                {.id = kButton, .kind = DialogControlKind::PushButton},
                                {.id = kLabel, .kind = DialogControlKind::Text},
                                {.id = kRightLabel, .kind = DialogControlKind::Text, .style = WS_VISIBLE | SS_RIGHT},
                            }});
  }
  // Puts back the global clock and sound, so tests outside this fixture do not run on a clock that
  // stands still.
  void TearDown() override {
    SetButtonClickSound({});
    SetWindowClock(nullptr);
  }

  // A PNG of `width` x `height` filled with `argb` inside `opaque` (the whole
  // image when empty), transparent elsewhere.
  std::wstring Png(const std::string& name, int width, int height, uint32_t argb, RectF opaque = {}) {
    Bitmap bitmap(width, height);
    {
      // The inner scope destroys the Graphics before the bitmap is saved, so no drawing object is
      // still attached to the bitmap at that point.
      Graphics graphics(bitmap);
      // A zero width marks the default argument. A caller cannot ask for a wholly transparent
      // image this way, since a zero-width rectangle is turned into the full one.
      if (opaque.width == 0) opaque = {0, 0, static_cast<float>(width), static_cast<float>(height)};
      graphics.FillRectangle(SolidBrush(argb), opaque);
    }
    std::string path = (dir_ / (name + ".png")).string();
    // This has to be EXPECT, as gtest's ASSERT macros return without a value and do not compile in
    // a function that returns a string.
    EXPECT_TRUE(bitmap.SavePng(path));
    return AnsiToWideOrEmpty(path);
  }

  // Creates the dialog over a 300 x 200 background, lets `setUp` load and
  // place the controls, and runs until idle.
  void Open(std::function<void(TestDialog&)> setUp, RectF opaque = {}, int width = 300, int height = 200) {
    // A failed ASSERT leaves Open but not the test that called it, so the test's later checks
    // still run. The background is set before Create because the window takes its size from it.
    ASSERT_TRUE(dialog_.SetBackground(Png("background", width, height, kBackground, opaque)));
    // The callback stays stored in the dialog after this function returns, so whatever it captures
    // by reference must live as long as it can still be called.
    dialog_.setUp = std::move(setUp);
    ASSERT_TRUE(dialog_.Create(kTemplate));
    Idle();
  }

  void Idle() { RunUntilIdle(&dialog_); }
  // A missing image is recorded as a failure and replaced by an empty bitmap, so that the caller's
  // next pixel lookup does not go through a null pointer.
  const Bitmap& Image() {
    const Bitmap* image = Headless::LastImage(dialog_);
    EXPECT_NE(image, nullptr);
    static Bitmap empty(0, 0);
    return image ? *image : empty;
  }
  uint32_t Pixel(int x, int y) { return Image().Pixel(x, y); }
  int Compositions() { return Headless::CompositionCount(dialog_); }

  // The four buttons images and a button at (50, 50).
  void OpenWithButton(std::function<void(TestDialog&)> more = {}) {
    // The order matters: normal, disabled, highlight, pressed, checked. Each file has its own
    // colour, so reading one pixel tells which slot was drawn.
    SButtonImages images{Png("normal", 40, 20, kNormal), Png("disabled", 40, 20, kDisabled),
                         Png("highlight", 40, 20, kHighlight), Png("pressed", 40, 20, kPressed),
                         Png("checked", 40, 20, kChecked)};
    // Captures by value, since the lambda is kept in dialog_.setUp beyond the life of these
    // locals.
    Open([images, more](TestDialog& d) {
      // The 10 x 10 size is a placeholder that SetImages replaces with the 40 x 20 of the images.
      // The button then covers x 50 to 89 and y 50 to 69, and the tests rely on that: their usual
      // probe (60, 60) lies outside the original 10 x 10.
      d.button.MoveWindow(50, 50, 10, 10);
      EXPECT_TRUE(d.button.SetImages(images));
      d.RegisterTranslucentWnd(d.button);
      if (more) more(d);
    });
  }
  // Does not step the clock, so two calls in a row at one spot count as a double click. A test
  // that wants two separate clicks must add to g_now between them.
  void Click(int x, int y) {
    Headless::MouseDown(dialog_, x, y);
    Headless::MouseUp(dialog_, x, y);
  }

  TestSupport::TempDir dir_{"ui-headless"};
  TestDialog dialog_;
};

// Counts pixels in a rectangle of the image that differ from `background`,
// and where the leftmost and rightmost of them are.
struct InkExtent {
  // With no differing pixel, left stays at 1 << 30 and right at -1, which is no usable extent.
  // Check count before using either.
  int count = 0, left = 1 << 30, right = -1;
};
// The rectangle is half-open: {50, 50, 90, 70} covers columns 50 to 89 and rows 50 to 69. Smoothed
// glyph edges count as ink too, since any difference from the background is enough.
InkExtent Ink(const Bitmap& image, CRect r, uint32_t background) {
  InkExtent ink;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (image.Pixel(x, y) != background) {
        ++ink.count;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
      }
  return ink;
}

// ---- composition ----

TEST_F(UiHeadless, WindowIsPlacedCentredWithoutCaptionAndMarginsStayTransparent) {
  Open({}, {20, 10, 260, 180});
  // Centred as the captioned 300 x 200 window would be: 3 px frames and a
  // 23 px caption make it 306 x 229 on a 1000 x 800 work area.
  EXPECT_EQ(Headless::LastImagePosition(dialog_), (CPoint{347, 285}));
  CRect window;
  dialog_.GetWindowRect(&window);
  // (1000 - 306) / 2 = 347, and (800 - 229) / 2 = 285.5 is cut to 285. The size is that of the
  // bare 300 x 200 image, giving 647 and 485, although the centring allowed for a frame and
  // caption.
  EXPECT_EQ(window, (CRect{347, 285, 647, 485}));
  EXPECT_EQ(dialog_.GetStyle() & WS_CAPTION, 0u);
  EXPECT_NE(dialog_.GetStyle() & WS_POPUP, 0u);
  EXPECT_NE(dialog_.GetExStyle() & WS_EX_LAYERED, 0u);
  ASSERT_EQ(Image().Width(), 300);
  ASSERT_EQ(Image().Height(), 200);
  // The opaque part covers columns 20 to 279 and rows 10 to 189. The points (19, 100), (150, 9)
  // and (280, 100) each lie one pixel outside it, so an offset of a single pixel would show.
  for (CPoint margin : {CPoint{0, 0}, CPoint{19, 100}, CPoint{150, 9}, CPoint{299, 199}, CPoint{280, 100}})
    EXPECT_EQ(Pixel(margin.x, margin.y), 0u) << margin.x << "," << margin.y;
  EXPECT_EQ(Pixel(20, 10), kBackground);
  EXPECT_EQ(Pixel(259, 179), kBackground);

  // What the display got is what can be saved for a person to look at.
  std::string png = (dir_ / "window.png").string();
  ASSERT_TRUE(Headless::SaveLastImage(dialog_, png));
  std::unique_ptr<Platform::Image> reloaded = LoadImageFromFile(AnsiToWideOrEmpty(png));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->Width(), 300);
}

TEST_F(UiHeadless, LaterRegisteredControlDrawsOnTop) {
  std::wstring red = Png("red", 40, 40, kRed), blue = Png("blue", 40, 40, kBlue);
  // Once sized by their images, A covers 10 to 49 and B 30 to 69 on both axes, so they share 30 to
  // 49. Registering B first makes drawing order differ from both the member order and the template
  // order.
  Open([&](TestDialog& d) {
    d.pictureA.MoveWindow(10, 10, 1, 1);
    d.pictureB.MoveWindow(30, 30, 1, 1);
    ASSERT_TRUE(d.pictureA.SetImages(std::span(&red, 1)));
    ASSERT_TRUE(d.pictureB.SetImages(std::span(&blue, 1)));
    d.RegisterTranslucentWnd(d.pictureB);
    d.RegisterTranslucentWnd(d.pictureA);
  });
  EXPECT_EQ(Pixel(35, 35), kRed);   // A, registered last, covers the overlap
  EXPECT_EQ(Pixel(65, 65), kBlue);  // B where A does not reach
  EXPECT_EQ(Pixel(15, 15), kRed);
  // SetImages took each picture to its image's size.
  CRect r;
  dialog_.pictureB.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 40);
  EXPECT_EQ(r.Height(), 40);
}

TEST_F(UiHeadless, ProgressBarRevealsBarFromLeftWithQuarterVerticalShift) {
  std::wstring frame = Png("frame", 400, 30, kFrame), bar = Png("bar", 380, 22, kBar);
  Open([&](TestDialog& d) {
    d.progress.MoveWindow(20, 40, 400, 30);
    ASSERT_TRUE(d.progress.SetFrameImage(frame));
    ASSERT_TRUE(d.progress.SetBarImage(bar));
    d.progress.SetRange(0, 100);
    d.progress.SetPos(50);
    d.RegisterTranslucentWnd(d.progress);
  }, {}, 480, 120);
  // Frame at (20, 40); bar shifted by (400-380)/2 = 10 and (30-22)/4 = 2.
  EXPECT_EQ(Pixel(20, 40), kFrame);
  // The probes come in pairs on either side of each edge of the bar: columns 29 and 30, rows 41
  // and 42, columns 229 and 230, rows 63 and 64.
  EXPECT_EQ(Pixel(29, 50), kFrame);
  EXPECT_EQ(Pixel(30, 41), kFrame);
  EXPECT_EQ(Pixel(30, 42), kBar);
  EXPECT_EQ(Pixel(229, 63), kBar);  // 400 x 0.5 = 200 px shown
  EXPECT_EQ(Pixel(230, 50), kFrame);
  EXPECT_EQ(Pixel(229, 64), kFrame);
  EXPECT_EQ(Pixel(419, 69), kFrame);
  EXPECT_EQ(Pixel(420, 50), kBackground);

  // The position is drawn only when the owner asks for a new view.
  dialog_.progress.SetPos(100);
  dialog_.OnUpdateView(0, 0);
  Idle();
  // At 100 % the revealed width is 400 px, but the bar image ends after 380: 30 + 380 - 1 = 409 is
  // its last column.
  EXPECT_EQ(Pixel(409, 50), kBar);  // the whole bar (380 px) at 100 %
  EXPECT_EQ(Pixel(410, 50), kFrame);
}

TEST_F(UiHeadless, ProgressTextIsCentredInTheShiftedRectangle) {
  std::wstring frame = Png("frame", 200, 40, kFrame), bar = Png("bar", 160, 20, kBar);
  Open([&](TestDialog& d) {
    d.progress.MoveWindow(0, 0, 200, 40);
    d.progress.SetFrameImage(frame);
    d.progress.SetBarImage(bar);
    d.progress.SetPos(100);
    d.progress.SetWindowText(L"88%");
    d.RegisterTranslucentWnd(d.progress);
  });
  // Shifted by (20, 5): the text's box is centred on (120, 25).
  InkExtent text{};
  // The scan goes beyond the 200 x 40 frame because the shifted text box reaches to x = 220 and y
  // = 45. Ink cannot be used here, as the text may lie over three flat colours: frame, bar and
  // background.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 240; ++x) {
      uint32_t p = Pixel(x, y);
      if (p != kFrame && p != kBar && p != kBackground) {
        ++text.count;
        text.left = std::min(text.left, x);
        text.right = std::max(text.right, x);
      }
    }
  ASSERT_GT(text.count, 0);
  // The tolerance allows for the blank space fonts leave beside glyphs, which need not be equal on
  // both sides.
  EXPECT_NEAR((text.left + text.right) / 2.0, 120.0, 3.0);
}

TEST_F(UiHeadless, HiddenButtonDrawsNothingHiddenLabelStillDraws) {
  OpenWithButton([](TestDialog& d) {
    d.label.MoveWindow(100, 100, 150, 30);
    d.label.SetWindowText(L"状态 Status");
    d.label.ShowWindow(SW_HIDE);
    d.RegisterTranslucentWnd(d.label);
    d.button.ShowWindow(SW_HIDE);
  });
  EXPECT_EQ(Ink(Image(), {50, 50, 90, 70}, kBackground).count, 0);
  EXPECT_GT(Ink(Image(), {100, 100, 250, 130}, kBackground).count, 0);

  // An empty label draws nothing.
  dialog_.label.SetWindowText(L"");
  // The two changes, the emptied label and the shown button, are covered by the single
  // OnUpdateView that follows.
  dialog_.button.ShowWindow(SW_SHOW);
  dialog_.OnUpdateView(0, 0);
  Idle();
  EXPECT_EQ(Ink(Image(), {100, 100, 250, 130}, kBackground).count, 0);
  EXPECT_EQ(Pixel(60, 60), kNormal);
}

TEST_F(UiHeadless, ButtonWithoutNormalImageDrawsNeitherImageNorText) {
  std::wstring pressed = Png("pressed", 40, 20, kPressed);
  std::wstring missing = AnsiToWideOrEmpty((dir_ / "no-such.png").string());
  Open([&](TestDialog& d) {
    d.button.MoveWindow(50, 50, 60, 30);
    d.button.SetWindowText(L"Start");
    // The four other files exist, so the missing normal image alone makes SetImages fail and
    // leaves the button blank, caption included.
    EXPECT_FALSE(d.button.SetImages({missing, pressed, pressed, pressed, pressed}));
    d.RegisterTranslucentWnd(d.button);
  });
  EXPECT_EQ(Ink(Image(), {50, 50, 110, 80}, kBackground).count, 0);
  EXPECT_FALSE(dialog_.button.SetImages({}));
}

TEST_F(UiHeadless, ButtonTextIsDrawnOverItsImage) {
  OpenWithButton([](TestDialog& d) { d.button.SetWindowText(L"开始"); });
  // The button's whole area is filled with kNormal, so any other colour inside it comes from the
  // text.
  InkExtent ink = Ink(Image(), {50, 50, 90, 70}, kNormal);
  EXPECT_GT(ink.count, 0);
}

TEST_F(UiHeadless, RightAlignedLabelIsFlushRight) {
  Open([](TestDialog& d) {
    d.label.MoveWindow(0, 20, 240, 20);
    d.rightLabel.MoveWindow(0, 60, 240, 20);
    d.label.SetWindowText(L"Version 1.0");
    d.rightLabel.SetWindowText(L"Version 1.0");
    d.RegisterTranslucentWnd(d.label);
    d.RegisterTranslucentWnd(d.rightLabel);
  });
  InkExtent left = Ink(Image(), {0, 20, 240, 40}, kBackground);
  InkExtent right = Ink(Image(), {0, 60, 240, 80}, kBackground);
  ASSERT_GT(left.count, 0);
  ASSERT_GT(right.count, 0);
  // The box covers columns 0 to 239. A few pixels of slack at each side allow for blank space
  // around the glyphs, while right.left > 100 shows that the text moved and does not simply span
  // the box.
  EXPECT_LE(left.left, 3);
  EXPECT_GE(right.right, 240 - 4);
  EXPECT_GT(right.left, 100);
  // Same text, same width: only moved.
  EXPECT_NEAR(right.right - right.left, left.right - left.left, 1);
}

TEST_F(UiHeadless, LabelColourAndFontCanBeChanged) {
  Open([](TestDialog& d) {
    d.label.MoveWindow(0, 0, 200, 40);
    d.label.SetWindowText(L"联系客服");
    d.label.SetTextColor(0xFFFFFFFF);
    d.label.SetTextFont(L"黑体", 12, FontStyleRegular, Unit::Pixel);
    d.RegisterTranslucentWnd(d.label);
  });
  // Glyph edges are smoothed: count near-white pixels (the default orange
  // has too little blue to pass).
  int white = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      uint32_t p = Pixel(x, y);
      // Each comparison chain yields 0 or 1, so the sum counts pixels whose red, green and blue
      // are all at least 0xC0.
      white += ((p >> 16) & 0xFF) >= 0xC0 && ((p >> 8) & 0xFF) >= 0xC0 && (p & 0xFF) >= 0xC0;
    }
  EXPECT_GT(white, 20);
  // 12 px glyphs: nothing below the first 16 rows.
  EXPECT_EQ(Ink(Image(), {0, 17, 200, 40}, kBackground).count, 0);
}

// ---- behaviour ----

// A state image is read when the button first shows that state, not before:
// the window's first frame costs only what it shows. A file taken away
// before then leaves that state undrawn; one that was read stays. The owner
// hears of each hover.
TEST_F(UiHeadless, StateImagesAreReadWhenFirstShownAndHoverIsTold) {
  int hovers = 0;
  OpenWithButton([&hovers](TestDialog& d) { d.button.SetHoverHandler([&hovers] { ++hovers; }); });
  EXPECT_EQ(Pixel(60, 60), kNormal);
  // By now the first frame has shown the normal image and no other. Deleting both files separates
  // a state already held in memory from one still to be read.
  std::filesystem::remove(dir_ / "pressed.png");
  std::filesystem::remove(dir_ / "normal.png");
  Headless::MouseMove(dialog_, 60, 60);
  // Hover is timed by the stepped clock, so the time has to move between the mouse move and Idle
  // for the highlight to appear.
  g_now += 1;
  Idle();
  EXPECT_EQ(Pixel(60, 60), kHighlight);
  EXPECT_EQ(hovers, 1);
  Headless::MouseDown(dialog_, 60, 60);
  Idle();
  EXPECT_EQ(Pixel(60, 60), kBackground) << "the pressed image was read before it was shown";
  Headless::MouseUp(dialog_, 60, 60);
  Headless::MouseMove(dialog_, 10, 10);
  Idle();
  // normal.png was deleted earlier, so this colour can only come from the copy read for the first
  // frame.
  EXPECT_EQ(Pixel(60, 60), kNormal);
  EXPECT_EQ(hovers, 1);
}

TEST_F(UiHeadless, HoverShowsHighlightAndABurstOfChangesComposesOnce) {
  OpenWithButton();
  EXPECT_EQ(Pixel(60, 60), kNormal);
  Headless::MouseMove(dialog_, 60, 60);
  g_now += 1;
  Idle();
  EXPECT_EQ(Pixel(60, 60), kHighlight);
  Headless::MouseMove(dialog_, 10, 10);
  Idle();
  EXPECT_EQ(Pixel(60, 60), kNormal);

  // Leaving the window altogether ends the hover too.
  Headless::MouseMove(dialog_, 60, 60);
  g_now += 1;
  Idle();
  EXPECT_EQ(Pixel(60, 60), kHighlight);
  Headless::MouseLeave(dialog_);
  Idle();
  EXPECT_EQ(Pixel(60, 60), kNormal);

  // Ten hover changes before the loop gets idle: on, off, on, off...
  int before = Compositions();
  // Even steps go to (60, 60) on the button and odd ones to (10, 61) off it, so the burst enters
  // five times and ends outside. Together with the ten posted updates it must still cost one
  // composition.
  for (int i = 0; i < 10; ++i) Headless::MouseMove(dialog_, i % 2 ? 10 : 60, 60 + i % 2);
  for (int i = 0; i < 10; ++i) dialog_.PostMessage(WM_TRANSLUCENT_UPDATE);
  Idle();
  EXPECT_EQ(Compositions(), before + 1);
  Idle();
  EXPECT_EQ(Compositions(), before + 1);  // nothing changed since
}

TEST_F(UiHeadless, PressAndReleaseClickOnceWithOneSound) {
  SetButtonClickSound(L"/opt/launcher/click");
  OpenWithButton();
  Headless::MouseMove(dialog_, 55, 55);
  Headless::MouseDown(dialog_, 55, 55);
  Idle();
  EXPECT_EQ(Pixel(60, 60), kPressed);
  // The press alone changes the picture; the command is sent on release.
  EXPECT_TRUE(dialog_.commands.empty());
  // Released one pixel away from the press but still inside the button, which counts as a click.
  Headless::MouseUp(dialog_, 56, 56);
  Idle();
  EXPECT_EQ(dialog_.commands, std::vector<int>{kButton});
  EXPECT_EQ(Headless::SoundRequests(), std::vector<std::wstring>{L"/opt/launcher/click"});
  EXPECT_NE(Pixel(60, 60), kPressed);
  // A press on a button is not a move of the window.
  EXPECT_TRUE(dialog_.systemCommands.empty());
}

TEST_F(UiHeadless, ReleaseOutsideThePressedButtonDoesNotClick) {
  OpenWithButton();
  Headless::MouseDown(dialog_, 55, 55);
  Headless::MouseMove(dialog_, 150, 150);  // captured: still the button's
  Headless::MouseUp(dialog_, 150, 150);
  Idle();
  EXPECT_TRUE(dialog_.commands.empty());
  EXPECT_EQ(Pixel(60, 60), kNormal);
  // Without this step the next press could be taken as the second half of a double click with the
  // first press at the same point.
  g_now += 1000;
  Click(55, 55);  // capture was released: the next click works
  EXPECT_EQ(dialog_.commands, std::vector<int>{kButton});
}

TEST_F(UiHeadless, DoubleClickIsOneClick) {
  SetButtonClickSound(L"click");
  OpenWithButton();
  // The clock does not move between these two clicks, so the second press arrives as a double
  // click and must add neither a command nor a sound.
  Click(55, 55);
  Click(55, 55);
  Idle();
  EXPECT_EQ(dialog_.commands, std::vector<int>{kButton});
  EXPECT_EQ(Headless::SoundRequests().size(), 1u);
  g_now += 1000;  // later presses are clicks again
  Click(55, 55);
  EXPECT_EQ(dialog_.commands.size(), 2u);
}

TEST_F(UiHeadless, DisabledButtonShowsSlotOneAndLetsClicksThroughToTheDialog) {
  SetButtonClickSound(L"click");
  // The click on the disabled button falls through to the surface and asks for a window move.
  // Refusing it keeps the window in place while the request is still recorded.
  OpenWithButton([](TestDialog& d) { d.refuseMove = true; });
  int before = Compositions();
  dialog_.button.EnableWindow(false);
  Idle();
  EXPECT_EQ(Compositions(), before + 1);  // the button asked for it itself
  EXPECT_EQ(Pixel(60, 60), kDisabled);
  Headless::MouseMove(dialog_, 60, 60);
  g_now += 5;
  Click(60, 60);
  Idle();
  EXPECT_EQ(Pixel(60, 60), kDisabled);
  EXPECT_TRUE(dialog_.commands.empty());
  EXPECT_TRUE(Headless::SoundRequests().empty());
  EXPECT_EQ(dialog_.systemCommands, std::vector<WPARAM>{SC_MOVE | HTCAPTION});
}

TEST_F(UiHeadless, PushLikeButtonShowsCheckedImageWhateverItsState) {
  OpenWithButton([](TestDialog& d) {
    // The first argument is the set of style bits to remove (none), the second the set to add.
    d.button.ModifyStyle(0, BS_PUSHLIKE);
    d.button.SetCheck(BST_CHECKED);
    d.button.EnableWindow(false);
  });
  EXPECT_EQ(Pixel(60, 60), kChecked);
  // The check has already won over the disabled state; enabling and pressing now shows that it
  // wins over the pressed state too.
  dialog_.button.EnableWindow(true);
  Headless::MouseDown(dialog_, 60, 60);
  Idle();
  EXPECT_EQ(Pixel(60, 60), kChecked);
  Headless::MouseUp(dialog_, 60, 60);
  // Clearing the check explicitly makes the rest independent of whatever the click just before did
  // to it.
  dialog_.button.SetCheck(BST_UNCHECKED);
  dialog_.OnUpdateView(0, 0);
  Headless::MouseMove(dialog_, 61, 61);
  g_now += 2;
  Idle();
  EXPECT_EQ(Pixel(60, 60), kHighlight);  // push-like: hover, never pressed
}

TEST_F(UiHeadless, DraggingTheSurfaceMovesTheWindowUnlessTheDialogRefuses) {
  OpenWithButton([](TestDialog& d) { d.refuseMove = true; });
  CRect start;
  dialog_.GetWindowRect(&start);
  Headless::MouseDown(dialog_, 150, 150);
  Headless::MouseMove(dialog_, 170, 180);
  Headless::MouseUp(dialog_, 170, 180);
  CRect after;
  dialog_.GetWindowRect(&after);
  EXPECT_EQ(after, start);
  // The literal 0xF012 is SC_MOVE | HTCAPTION. The one entry shows that the drag asked once and
  // that the later mouse moves sent no further requests.
  EXPECT_EQ(dialog_.systemCommands, std::vector<WPARAM>{0xF012});

  dialog_.refuseMove = false;
  Headless::MouseDown(dialog_, 150, 150);
  Headless::MouseMove(dialog_, 170, 180);
  Headless::MouseUp(dialog_, 170, 180);
  dialog_.GetWindowRect(&after);
  // The window moves by the distance dragged: 170 - 150 = 20 across and 180 - 150 = 30 down.
  EXPECT_EQ(after.TopLeft(), (CPoint{start.left + 20, start.top + 30}));
  dialog_.OnUpdateView(0, 0);
  Idle();
  EXPECT_EQ(Headless::LastImagePosition(dialog_), after.TopLeft());  // the image follows
}

TEST_F(UiHeadless, StaticControlsLetTheMouseThroughToTheDialog) {
  std::wstring red = Png("red", 40, 40, kRed);
  Open([&](TestDialog& d) {
    d.refuseMove = true;
    d.pictureA.MoveWindow(10, 10, 1, 1);
    d.pictureA.SetImages(std::span(&red, 1));
    d.RegisterTranslucentWnd(d.pictureA);
  });
  // The picture covers 10 to 49 on both axes after SetImages, so (20, 20) is on it, yet the press
  // acts as one on the bare surface and asks for a move.
  Click(20, 20);
  EXPECT_EQ(dialog_.systemCommands, std::vector<WPARAM>{SC_MOVE | HTCAPTION});
}

// ---- the loop ----

class TimedDialog : public CTranslucentDialog {
 public:
  using CTranslucentDialog::CTranslucentDialog;
  // The id of each timer that fired, in order. Both timers add to it, so its size counts ticks of
  // the two together.
  std::vector<UINT_PTR> ticks;
  int kicks = 0;

 protected:
  void OnInitChildrenWnds() override {
    SetTimer(1, 100);
    SetTimer(200, 100);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER) {
      ticks.push_back(wParam);
      // The exact comparison makes this run once. The worker is joined inside the message handler,
      // which works because posting returns without waiting for this thread; a call that waited
      // for the window to answer would deadlock here.
      if (ticks.size() == 4) {
        KillTimer(1);
        KillTimer(200);
        // A worker hands back a result by posting to the window.
        std::thread([handle = GetSafeHwnd()] { Platform::PostMessage(handle, WM_USER + 101, 7, 0); }).join();
      }
    }
    // The worker posts 7, so the dialog ends with 7 * 6 = 42. The test thereby sees that wParam
    // came through the queue intact.
    if (message == WM_USER + 101) EndDialog(static_cast<int>(wParam) * 6);
    if (message == WM_KICKIDLE) ++kicks;
    return CTranslucentDialog::WindowProc(message, wParam, lParam);
  }
};

TEST_F(UiHeadless, ModalLoopRunsTimersAndPostedMessagesUntilEndDialog) {
  SetWindowClock(nullptr);  // real time: the loop waits for the timers
  TimedDialog dialog(kTemplate);
  ASSERT_TRUE(dialog.SetBackground(Png("bg", 30, 30, kBackground)));
  EXPECT_EQ(dialog.DoModal(), 42);
  // Exactly four: the timers are killed on the fourth tick, so none may be delivered between then
  // and the end of the loop.
  EXPECT_EQ(dialog.ticks.size(), 4u);
  EXPECT_GE(dialog.kicks, 1);
  EXPECT_FALSE(dialog.IsWindow());
}

class Recorder : public CWnd {
 public:
  std::vector<UINT> seen;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Records messages from WM_USER up, which keeps the system messages of creation and
    // destruction out of the comparison.
    if (message >= WM_USER) seen.push_back(message);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

TEST_F(UiHeadless, PostedMessageToADestroyedWindowIsDropped) {
  Recorder gone, next;
  ASSERT_TRUE(gone.CreateTopLevel(nullptr, {0, 0, 10, 10}, L"gone", WS_POPUP));
  HWND handle = gone.GetSafeHwnd();
  // The message is queued while the window is alive and the queue is not run until both windows
  // have been handled, so it is still pending when its target is destroyed.
  EXPECT_TRUE(gone.PostMessage(WM_USER + 5));
  EXPECT_TRUE(gone.DestroyWindow());
  ASSERT_TRUE(next.CreateTopLevel(nullptr, {0, 0, 10, 10}, L"next", WS_POPUP));
  EXPECT_NE(next.GetSafeHwnd(), handle);  // handles are not reused
  EXPECT_TRUE(next.PostMessage(WM_USER + 6));
  RunUntilIdle();
  EXPECT_TRUE(gone.seen.empty());
  EXPECT_EQ(next.seen, std::vector<UINT>{WM_USER + 6});
  EXPECT_EQ(CWnd::FromHandle(handle), nullptr);
}

TEST_F(UiHeadless, MessageBoxWritesStderrAndAnswersItsFirstButton) {
  testing::internal::CaptureStderr();
  int okAnswer = Platform::MessageBox(nullptr, L"本游戏 text", L"Vantor", MB_OK);
  int yesAnswer = Platform::MessageBox(nullptr, L"Retry?", L"Vantor", MB_YESNO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(okAnswer, IDOK);
  EXPECT_EQ(yesAnswer, IDYES);
  EXPECT_NE(err.find("Vantor: 本游戏 text"), std::string::npos) << err;
  EXPECT_NE(err.find("Retry?"), std::string::npos);
}

TEST_F(UiHeadless, LoadImageFromFileTellsMissingFromUndecodable) {
  EXPECT_EQ(LoadImageFromFile(AnsiToWideOrEmpty((dir_ / "missing.png").string())), nullptr);
  // The hex escape ends at P, which is not a hex digit, so the file starts with the single byte
  // 0x89. Callers have to tell two failures apart: null for a missing file, a 0 x 0 image for one
  // that cannot be decoded.
  dir_.Write("garbage.png", "\x89PNG not really");
  std::unique_ptr<Platform::Image> garbage = LoadImageFromFile(AnsiToWideOrEmpty((dir_ / "garbage.png").string()));
  ASSERT_NE(garbage, nullptr);
  EXPECT_EQ(garbage->Width(), 0);
  EXPECT_EQ(garbage->Height(), 0);
  std::unique_ptr<Platform::Image> good = LoadImageFromFile(Png("good", 7, 5, kRed));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->Width(), 7);
  EXPECT_EQ(good->Height(), 5);
}

TEST_F(UiHeadless, UndecodableBackgroundGivesAnEmptyWindow) {
  dir_.Write("bad.png", "not an image");
  // The file exists, so setting it succeeds, and so does Create; the failure to decode shows up
  // merely as a window of no size.
  ASSERT_TRUE(dialog_.SetBackground(AnsiToWideOrEmpty((dir_ / "bad.png").string())));
  ASSERT_TRUE(dialog_.Create(kTemplate));
  CRect r;
  dialog_.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 0);
  EXPECT_EQ(r.Height(), 0);
}

TEST_F(UiHeadless, KeysAndTheCloseRequestReachTheDialogCommands) {
  Open({});
  EXPECT_FALSE(Headless::IsShown(dialog_));  // the template is not visible
  dialog_.ShowWindow(SW_SHOW);
  ASSERT_TRUE(Headless::IsShown(dialog_));
  Headless::KeyPress(dialog_, VK_RETURN);
  EXPECT_EQ(dialog_.commands, std::vector<int>{IDOK});
  EXPECT_FALSE(Headless::IsShown(dialog_));  // a modeless dialog ends by hiding
  // Enter hid the dialog, so it is shown again before the next key.
  dialog_.ShowWindow(SW_SHOW);
  Headless::KeyPress(dialog_, VK_ESCAPE);
  Headless::CloseRequest(dialog_);
  EXPECT_EQ(dialog_.commands, (std::vector<int>{IDOK, IDCANCEL, IDCANCEL}));
  EXPECT_TRUE(dialog_.IsWindow());
}

TEST_F(UiHeadless, TemplateControlsFollowTheScreenScale) {
  RegisterDialogTemplate({.id = 9002,
                          .cx = 885,
                          .cy = 416,
                          .style = WS_POPUP | DS_CENTER,
                          .items = {{.id = 1129, .x = 158, .y = 96, .cx = 432, .cy = 248, .style = 0}}});
  // A unit is 1.5 px wide and 1.625 px high at 96 dpi, and 1.25 times that at 120. The window's
  // right edge at 120 is 885 x 1.5 x 1.25 = 1659.375, so 1659. Rounding to 1328 first and scaling
  // afterwards would give 1660, so rounding must come last.
  struct Case {
    const char* dpi;
    CRect control;
    CRect window;
  } cases[] = {
      {"96", {237, 156, 885, 559}, {0, 0, 1328, 676}},
      {"120", {296, 195, 1106, 699}, {0, 0, 1659, 845}},
  };
  for (const Case& c : cases) {
    // Declared inside the loop and before the dialog, so the setting is in force while the dialog
    // is created and lasts until after it is destroyed.
    TestSupport::ScopedEnv dpi{{"VANTOR_DPI", c.dpi}};
    CDialog dialog(9002);
    ASSERT_TRUE(dialog.Create(9002));
    CWnd* placeholder = dialog.GetDlgItem(1129);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_FALSE(placeholder->IsWindowVisible());  // hidden in the template
    CRect r;
    placeholder->GetWindowRect(&r);
    // GetWindowRect gives screen coordinates, while the expected rectangle is relative to the
    // dialog's client area.
    dialog.ScreenToClient(&r);
    EXPECT_EQ(r, c.control) << c.dpi;
    dialog.GetClientRect(&r);
    EXPECT_EQ(r, c.window) << c.dpi;
  }
}

// In the last case 1 x 1.5 = 1.5 becomes 2 and 3 x 1.5 = 4.5 becomes 5, where rounding halves to
// even would give 4. The vertical edges, 1.625 and 4.875, are no halves and round to 2 and 5
// either way.
TEST(DialogUnits, MapToPixelsAtTheScreenScale) {
  struct Case {
    CRect units;
    double scale;
    CRect pixels;
  } cases[] = {
      {{0, 0, 748, 696}, 1.0, {0, 0, 1122, 1131}},
      {{158, 96, 158 + 432, 96 + 248}, 1.0, {237, 156, 885, 559}},
      {{158, 96, 158 + 432, 96 + 248}, 1.25, {296, 195, 1106, 699}},
      {{1, 1, 3, 3}, 1.0, {2, 2, 5, 5}},  // halves round away from zero
  };
  for (const Case& c : cases) EXPECT_EQ(MapDialogRect(c.units, c.scale), c.pixels) << c.scale;
}

}  // namespace
