// The Headless backend: the same message loop without a display. Windows keep
// their bounds, the last layered image, their title, icons, topmost and
// minimized state; the stacking the framework last gave is recorded; input
// comes from the functions of Headless.h; message boxes go to stderr and the
// log and answer their first button, or go to the installed handler; sounds
// are only recorded.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Platform/System/Diagnostics.h"
#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Text.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/WindowSystem.h"

namespace Platform {
namespace {

// What Headless records beside the windows (GUI thread), and the message
// box handler (any thread sets it, under its mutex).
struct HeadlessDesktop {
  // Handles, not pointers: an entry whose window has gone is found by a failed lookup and skipped
  // when StackingOrder reads the list.
  std::vector<HWND> stacking;  // top first
  HWND foreground = 0;
  bool holdFirstFrames = false;
  std::mutex handlerMutex;
  Headless::MessageBoxHandler handler;
};

HeadlessDesktop& Desktop() {
  // Allocated once and not deleted, so the mutex and handler stay usable while static objects are
  // destroyed at process exit.
  static HeadlessDesktop* desktop = new HeadlessDesktop();  // read by late boxes too
  return *desktop;
}

class HeadlessWindow : public INativeWindow {
 public:
  explicit HeadlessWindow(CWnd& window) : window_(window) {}

  void SetBounds(const CRect& screen) override { bounds_ = screen; }
  void SetVisible(bool visible) override {
    visible_ = visible;
    // Runs after visible_ is set because TellFirstFrame reads it; SetLayeredImage makes the same
    // call, so image and visibility may come in either order.
    TellFirstFrame();
  }
  void SetTitle(std::wstring_view title) override { title_ = title; }
  void Minimize() override { minimized_ = true; }
  void Restore() override { minimized_ = false; }
  void SetTopmost(bool topmost) override { topmost_ = topmost; }
  void Activate() override { Desktop().foreground = window_.GetSafeHwnd(); }
  void SetIcons(const std::vector<const Bitmap*>& icons) override {
    icons_.clear();
    // The window keeps its own copies, so the pointers Icons hands out live until the next
    // SetIcons or the window's end, whatever the caller does with its bitmaps.
    for (const Bitmap* icon : icons) icons_.push_back(icon->Clone());
  }
  void SetLayeredImage(const Bitmap& image, CPoint screen) override {
    image_ = image.Clone();
    position_ = screen;
    // The image decides the window's size as well as its place: 300 x 200 pixels pushed at (50,
    // 40) give bounds 50, 40, 350, 240.
    bounds_ = {screen.x, screen.y, screen.x + image.Width(), screen.y + image.Height()};
    ++compositions_;
    TellFirstFrame();
  }
  void SetInputRegion(const std::optional<std::vector<CRect>>& region) override { inputRegion_ = region; }
  bool BeginMoveDrag() override { return false; }
  void* Handle() const override { return nullptr; }

  const std::optional<std::vector<CRect>>& InputRegion() const { return inputRegion_; }

  const Bitmap* Image() const { return image_.get(); }
  CPoint Position() const { return position_; }
  int Compositions() const { return compositions_; }
  bool Shown() const { return visible_ && !minimized_; }
  bool Minimized() const { return minimized_; }
  bool Topmost() const { return topmost_; }
  CRect Bounds() const { return bounds_; }
  const std::wstring& Title() const { return title_; }
  const std::vector<std::unique_ptr<Bitmap>>& Icons() const { return icons_; }
  HWND WindowHandle() const { return window_.GetSafeHwnd(); }

 private:
  // Without a display an image is shown the moment the window is visible
  // with one.
  void TellFirstFrame() {
    // Minimizing is not considered here. Lifting the hold calls nothing by itself, so a window
    // held back hears of its frame at its next SetVisible or SetLayeredImage.
    if (firstFrameTold_ || !visible_ || !image_ || Desktop().holdFirstFrames) return;
    // Set before delivering, so that the window hears of it once; the delivery only posts a
    // message, which the window handles on a later loop turn and not inside the call that pushed
    // the image.
    firstFrameTold_ = true;
    detail::DeliverFirstFrameShown(window_);
  }

  CWnd& window_;
  CRect bounds_;
  bool visible_ = false;
  bool firstFrameTold_ = false;
  bool minimized_ = false;
  bool topmost_ = false;
  std::wstring title_;
  std::vector<std::unique_ptr<Bitmap>> icons_;
  std::unique_ptr<Bitmap> image_;
  CPoint position_;
  int compositions_ = 0;
  std::optional<std::vector<CRect>> inputRegion_;
};

struct SoundLog {
  std::mutex mutex;
  std::vector<std::wstring> requests;
};

SoundLog& Sounds() {
  static SoundLog log;
  return log;
}

CRect& HeadlessWorkArea() {
  static CRect area{0, 0, 1920, 1080};
  return area;
}

class HeadlessBackend : public IWindowBackend {
 public:
  WindowBackend Kind() const override { return WindowBackend::Headless; }
  std::unique_ptr<INativeWindow> CreateNativeWindow(CWnd& window, CWnd*) override {
    return std::make_unique<HeadlessWindow>(window);
  }
  // There are no native events to take, so DispatchOne goes straight on to the due timers.
  bool DispatchPending() override { return false; }
  void Wait(int64_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A negative timeout means that no timer is set, so only Wake ends the wait; the predicate
    // keeps a spurious wakeup from ending it early.
    if (timeoutMs < 0)
      woken_cv_.wait(lock, [this] { return woken_; });
    else
      woken_cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return woken_; });
    // The flag remembers a Wake that came before the wait began. Several wakes merge into one,
    // which is enough because the loop empties its queue before it waits again.
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    woken_cv_.notify_one();
  }
  void SetStacking(const std::vector<INativeWindow*>& topFirst) override {
    std::vector<HWND>& stacking = Desktop().stacking;
    stacking.clear();
    // The cast holds because CreateNativeWindow of this backend makes nothing but HeadlessWindow
    // objects.
    for (INativeWindow* native : topFirst) stacking.push_back(static_cast<HeadlessWindow*>(native)->WindowHandle());
  }
  CRect WorkArea() override { return HeadlessWorkArea(); }
  double Dpi() override {
    // Tests run layouts at other scales through the environment.
    const char* dpi = std::getenv("VANTOR_DPI");
    // atof gives 0 for text that is no number, so unset, "abc", "0" and "-5" all end at 96, while
    // "144" gives 144.
    double value = dpi ? std::atof(dpi) : 0;
    return value > 0 ? value : 96.0;
  }
  int MessageBox(CWnd*, std::wstring_view text, std::wstring_view caption, UINT type,
                 const std::function<void()>&) override {
    PLATFORM_INFO("message box \"%s\": %s", WideToAnsiOrEmpty(caption).c_str(),
                  WideToAnsiOrEmpty(text).c_str());
    Headless::MessageBoxHandler handler;
    {
      // The handler is copied under the lock and called after it is released: a handler that calls
      // SetMessageBoxHandler would otherwise deadlock, and one replaced during the call stays
      // alive in the copy.
      std::lock_guard<std::mutex> lock(Desktop().handlerMutex);
      handler = Desktop().handler;
    }
    if (!handler) {
      std::string utf8Caption = WideToUtf8(caption).value_or("");
      std::string utf8Text = WideToUtf8(text).value_or("");
      std::fprintf(stderr, "[message box] %s: %s\n", utf8Caption.c_str(), utf8Text.c_str());
      return detail::DefaultMessageBoxAnswer(type);
    }
    int answer = handler(text, caption, type);
    // The handler's value is checked against the box's buttons: IDOK (1) for an MB_YESNO box is
    // none of them, so the caller gets IDNO (7).
    if (detail::IsMessageBoxAnswer(type, answer)) return answer;
    int dismissed = detail::DismissAnswer(type);
    PLATFORM_ERROR("message box handler answered %d, not a button of box type 0x%x; taken as closed (%d)",
                   answer, type, dismissed);
    return dismissed;
  }
  void PlaySound(std::wstring_view path) override {
    std::lock_guard<std::mutex> lock(Sounds().mutex);
    Sounds().requests.emplace_back(path);
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
};

// Null for a window without a native window or with one of another backend; the functions below
// rest on this to ignore such windows.
const HeadlessWindow* AsHeadless(const CWnd& window) {
  return dynamic_cast<const HeadlessWindow*>(window.Native());
}

void Deliver(CWnd& topLevel, detail::MouseEvent event, int x, int y) {
  // The stamp comes from the window clock, so a clock installed with SetWindowClock also decides
  // what counts as a double click.
  if (AsHeadless(topLevel)) detail::DeliverMouse(topLevel, event, x, y, WindowClockNow());
}

}  // namespace

std::unique_ptr<IWindowBackend> CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

namespace Headless {

void MouseMove(CWnd& topLevel, int x, int y) { Deliver(topLevel, detail::MouseEvent::Move, x, y); }
void MouseDown(CWnd& topLevel, int x, int y) { Deliver(topLevel, detail::MouseEvent::Down, x, y); }
void MouseUp(CWnd& topLevel, int x, int y) { Deliver(topLevel, detail::MouseEvent::Up, x, y); }
void MouseLeave(CWnd& topLevel) { Deliver(topLevel, detail::MouseEvent::Leave, 0, 0); }

void KeyPress(CWnd& topLevel, WPARAM virtualKey) {
  if (AsHeadless(topLevel)) detail::DeliverKey(topLevel, virtualKey);
}

void CloseRequest(CWnd& topLevel) {
  if (AsHeadless(topLevel)) detail::DeliverClose(topLevel);
}

const Bitmap* LastImage(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  // The window still owns the bitmap; the pointer is good until the next SetLayeredImage replaces
  // it or the window goes.
  return w ? w->Image() : nullptr;
}

CPoint LastImagePosition(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w ? w->Position() : CPoint{};
}

int CompositionCount(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w ? w->Compositions() : 0;
}

bool SaveLastImage(const CWnd& topLevel, std::string_view pngPath) {
  const Bitmap* image = LastImage(topLevel);
  return image && image->SavePng(pngPath);
}

void HoldFirstFrames(bool hold) { Desktop().holdFirstFrames = hold; }

bool IsShown(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w && w->Shown();
}

CRect NativeBounds(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w ? w->Bounds() : CRect{};
}

std::vector<std::wstring> SoundRequests() {
  std::lock_guard<std::mutex> lock(Sounds().mutex);
  // Returns a copy made under the lock, so the caller can walk it while more sounds are recorded.
  return Sounds().requests;
}

void ClearSoundRequests() {
  std::lock_guard<std::mutex> lock(Sounds().mutex);
  Sounds().requests.clear();
}

void SetWorkArea(const CRect& area) { HeadlessWorkArea() = area; }

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(Desktop().handlerMutex);
  Desktop().handler = std::move(handler);
}

// Uses Instance and not Get, so that merely asking from any thread does not start the system and
// make that thread the GUI thread.
size_t WaitingMessageBoxes() { return detail::WindowSystem::Instance().WaitingMessageBoxes(); }

std::wstring Title(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w ? w->Title() : std::wstring();
}

std::optional<std::vector<CRect>> InputRegion(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w ? w->InputRegion() : std::nullopt;
}

bool IsMinimized(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w && w->Minimized();
}

bool IsTopmost(const CWnd& topLevel) {
  const HeadlessWindow* w = AsHeadless(topLevel);
  return w && w->Topmost();
}

std::vector<HWND> StackingOrder() {
  std::vector<HWND> live;
  for (HWND handle : Desktop().stacking)
    if (CWnd::FromHandle(handle)) live.push_back(handle);
  return live;
}

// Activate only stores a handle and nothing clears it when the window goes, so it is looked up
// again on each call.
HWND ForegroundWindow() { return CWnd::FromHandle(Desktop().foreground) ? Desktop().foreground : 0; }

std::vector<const Bitmap*> Icons(const CWnd& topLevel) {
  std::vector<const Bitmap*> icons;
  if (const HeadlessWindow* w = AsHeadless(topLevel))
    for (const auto& icon : w->Icons()) icons.push_back(icon.get());
  return icons;
}

}  // namespace Headless
}  // namespace Platform
