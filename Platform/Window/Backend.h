#pragma once
// The seam between the window framework and a display backend (GTK 3 or
// Headless). Framework code talks to a top-level window's INativeWindow and
// to the one IWindowBackend; the backends report input and moves back
// through the detail::Deliver* functions, on the GUI thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window/WinTypes.h"

namespace Platform {

class Bitmap;
class CWnd;

class INativeWindow {
 public:
  virtual ~INativeWindow() = default;
  virtual void SetBounds(const CRect& screen) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual void SetTitle(std::wstring_view title) = 0;
  // Iconify and de-iconify. The framework keeps the state (WS_MINIMIZE); a
  // change the desktop makes by itself comes back through DeliverMinimized.
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  // Keeps the window above every window that is not topmost.
  virtual void SetTopmost(bool topmost) = 0;
  // Brings the window to the front and gives it the keyboard.
  virtual void Activate() = 0;
  // The images the desktop shows for the window (task list, switcher), in
  // the sizes given; copied.
  virtual void SetIcons(const std::vector<const Bitmap*>& icons) = 0;
  // Copies the image; the window shows it at `screen` with the image's size.
  // Its alpha channel becomes the window's input shape, unless an input
  // region is set.
  virtual void SetLayeredImage(const Bitmap& image, CPoint screen) = 0;
  // The parts of the window (client coordinates) that take the pointer;
  // elsewhere it reaches whatever lies beneath. None: the whole window (or,
  // with a layered image, its pixels that are not fully transparent).
  virtual void SetInputRegion(const std::optional<std::vector<CRect>>& region) = 0;
  // Starts moving the window with the pointer (button 1 held). False when the
  // backend cannot, and the framework moves it itself.
  virtual bool BeginMoveDrag() = 0;
  virtual void* Handle() const = 0;
};

class IWindowBackend {
 public:
  virtual ~IWindowBackend() = default;
  virtual WindowBackend Kind() const = 0;
  virtual std::unique_ptr<INativeWindow> CreateNativeWindow(CWnd& window, CWnd* owner) = 0;
  // Dispatches the native events that are waiting; true when there were any.
  virtual bool DispatchPending() = 0;
  // Blocks until a native event arrives, Wake() is called or `timeoutMs`
  // passes (negative: no time-out).
  virtual void Wait(int64_t timeoutMs) = 0;
  virtual void Wake() = 0;  // any thread
  // The framework's stacking of the top-level windows changed: `topFirst`
  // lists every one of them, shown or not, the topmost band first and owned
  // windows above their owners.
  virtual void SetStacking(const std::vector<INativeWindow*>& topFirst) = 0;
  virtual CRect WorkArea() = 0;
  virtual double Dpi() = 0;
  // Shows a message box and returns the button pressed (a window close gives
  // detail::DismissAnswer). GUI thread; boxes asked on other threads arrive
  // here through the window system's queue. While it is up the backend calls
  // `pump` repeatedly, so that posted messages and timers keep running as they
  // do under a desktop message box.
  virtual int MessageBox(CWnd* owner, std::wstring_view text, std::wstring_view caption, UINT type,
                         const std::function<void()>& pump) = 0;
  virtual void PlaySound(std::wstring_view path) = 0;
};

std::unique_ptr<IWindowBackend> CreateHeadlessBackend();
// Null when no display can be opened.
std::unique_ptr<IWindowBackend> CreateGtkBackend();

namespace detail {

enum class MouseEvent { Move, Down, Up, Leave };

// Input as the display saw it: `x`, `y` in the top-level window's client
// coordinates, `timeMs` the event time (for double clicks).
void DeliverMouse(CWnd& topLevel, MouseEvent event, int x, int y, int64_t timeMs);
// The native window now lies at `screen` (moved by the user or the system).
void DeliverMoved(CWnd& topLevel, CPoint screen);
void DeliverClose(CWnd& topLevel);
// A key pressed in the window: the window's PreTranslateMessage sees it
// first, then it arrives as WM_KEYDOWN.
void DeliverKey(CWnd& topLevel, WPARAM virtualKey);
// The desktop iconified or restored the window by itself (the user did it).
void DeliverMinimized(CWnd& topLevel, bool minimized);
// The display has shown the window's layered image for the first time. May
// be called from inside the backend's drawing: the window hears of it later,
// through a posted WM_FIRSTFRAMESHOWN.
void DeliverFirstFrameShown(CWnd& topLevel);

// The answer a message box without a person gives: its first button.
int DefaultMessageBoxAnswer(UINT type);
// The answer of a box that was closed rather than answered: Cancel where it
// has one, No on a Yes/No box, OK on an OK box. Also the answer of a box that
// nobody can be asked any more.
int DismissAnswer(UINT type);
// Whether `answer` is one of the buttons of a box of `type`.
bool IsMessageBoxAnswer(UINT type, int answer);

}  // namespace detail
}  // namespace Platform
