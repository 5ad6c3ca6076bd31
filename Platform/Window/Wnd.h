#pragma once
// The window object of the window layer, in the shape the launcher's dialogs
// are written against: an object with an id, a rectangle, a text, style bits,
// visible and enabled state, a parent and children, and a window procedure.
//
// Only top-level windows have a native window (a GTK toplevel, or a Headless
// record); children are plain objects that take routed mouse input and keep
// their state, and whatever they look like is drawn by their owner.
//
// Threading: windows belong to the GUI thread (the thread that initialised the
// window system). The exceptions are PostMessage (member and free function),
// which any thread may call while the target object exists - the message is
// dropped when the window is gone by the time it is dispatched - and
// MessageBox, which any thread may call (see the free function).
//
// Message handling: a class overrides WindowProc, handles what it wants and
// calls its base class's WindowProc for "default processing". The behaviour
// of a control class (a button's press and click) lives in its DefWindowProc.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window/WinTypes.h"

namespace Platform {

class Bitmap;
class INativeWindow;
class CWnd;

namespace detail {
class WindowSystem;
}

class CWnd {
 public:
  CWnd();
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  // A child window of `parent` at `rect` (parent client coordinates). Used by
  // dialogs for their template controls and by code that builds controls.
  bool CreateChild(CWnd* parent, int id, const CRect& rect, std::wstring_view text, DWORD style);
  // A top-level window at `rect` (screen coordinates) with a native window.
  // `owner` (may be null) keeps it above the owner's window, topmost with a
  // topmost owner, out of the desktop's task list, and destroyed with it.
  bool CreateTopLevel(CWnd* owner, const CRect& rect, std::wstring_view text, DWORD style);
  // Destroys the windows this one owns, then this one and its children.
  bool DestroyWindow();

  HWND GetSafeHwnd() const { return handle_; }
  static CWnd* FromHandle(HWND handle);
  bool IsWindow() const;

  // The pseudo windows of SetWindowPos's insert-after argument.
  static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;

  int GetDlgCtrlID() const { return id_; }
  CWnd* GetParent() const { return parent_; }
  // Null when it has none or its owner has been destroyed.
  CWnd* GetOwner() const;
  CWnd* GetDlgItem(int id) const;
  const std::vector<CWnd*>& Children() const { return children_; }  // z-order, top first

  // Takes over the template control `id` of `parent`: this object gets its
  // handle, id, rectangle, text and style, and handles its messages from now on.
  bool SubclassDlgItem(int id, CWnd* parent);

  std::wstring GetWindowText() const { return text_; }
  void SetWindowText(std::wstring_view text);

  DWORD GetStyle() const { return style_; }
  DWORD GetExStyle() const { return exStyle_; }
  bool ModifyStyle(DWORD remove, DWORD add);
  bool ModifyStyleEx(DWORD remove, DWORD add);

  // SW_HIDE; SW_SHOW (shows and raises, a minimized window stays so);
  // SW_SHOWNORMAL and SW_RESTORE (also restore a minimized window);
  // SW_MINIMIZE (shows it minimized). Other values show it. Returns whether
  // it was visible before.
  bool ShowWindow(int command);
  // Minimized (WS_MINIMIZE), by ShowWindow or by the desktop.
  bool IsIconic() const { return (style_ & WS_MINIMIZE) != 0; }
  // Raises a shown top-level window to the top of its band and gives it the
  // keyboard. False for children and hidden windows.
  bool SetForegroundWindow();
  // Visible when this window and all its ancestors have WS_VISIBLE.
  bool IsWindowVisible() const;
  bool EnableWindow(bool enable = true);  // returns whether it was disabled before
  bool IsWindowEnabled() const { return (style_ & WS_DISABLED) == 0; }

  // Screen coordinates.
  void GetWindowRect(CRect* rect) const;
  // (0, 0, width, height): windows here have no frame.
  void GetClientRect(CRect* rect) const;
  void ScreenToClient(CPoint* point) const;
  void ScreenToClient(CRect* rect) const;
  void ClientToScreen(CPoint* point) const;
  void ClientToScreen(CRect* rect) const;
  // Children: parent client coordinates; top-level windows: screen coordinates.
  void MoveWindow(int x, int y, int width, int height, bool repaint = true);
  void MoveWindow(const CRect& rect, bool repaint = true);
  // The z-order (unless SWP_NOZORDER) applies to top-level windows, in two
  // bands: topmost windows (WS_EX_TOPMOST) above all others. `insertAfter`:
  // HWND_TOP - top of its band; HWND_BOTTOM - bottom of all, no longer
  // topmost; HWND_TOPMOST / HWND_NOTOPMOST - into / out of the topmost band,
  // at its top; a top-level window - directly below it, in its band. Owned
  // windows always stay above their owner and follow it into and out of the
  // topmost band. SWP_SHOWWINDOW / SWP_HIDEWINDOW show or hide it as well.
  // A null pointer means HWND_TOP.
  bool SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  bool SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

  // The image the desktop shows for this top-level window (task list, window
  // switcher), big (task switcher, 32 px and up) and small (16 px) as on the
  // desktop; a PNG file or a bitmap (copied). False for children, a missing
  // or undecodable file, an empty bitmap.
  bool SetIcon(const Bitmap& icon, bool bigIcon);
  bool SetIcon(std::wstring_view pngPath, bool bigIcon);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;  // any thread

  // WM_TIMER(id) to this window every `elapseMs` (first after `elapseMs`).
  // Setting an existing id restarts it. Returns the id, 0 on failure.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  bool KillTimer(UINT_PTR id);

  // Mouse capture: while set, every mouse message goes to this window.
  CWnd* SetCapture();
  static bool ReleaseCapture();
  static CWnd* GetCapture();
  // Asks for WM_MOUSELEAVE when the pointer leaves this window and/or
  // WM_MOUSEHOVER after it rested on it for `hoverMs`. Each is delivered once
  // per request. False when the pointer is not over this window.
  bool TrackMouseEvent(DWORD flags, DWORD hoverMs);

  // The layered-window output: shows the premultiplied ARGB `image` as this
  // top-level window's whole look, with its top-left corner at `screen`; the
  // window takes the image's size. Input passes through pixels of alpha 0.
  bool UpdateLayeredWindow(const Bitmap& image, CPoint screen);
  // A top-level window takes the pointer only inside `clientRects` (none
  // given: everywhere, or on the layered image's visible pixels); the pointer
  // elsewhere reaches the window beneath, as through a colour-keyed surface.
  // False for a child or a window without a native one.
  bool SetInputRegion(std::optional<std::vector<CRect>> clientRects);

  // Platform::MessageBox with this window as owner; any thread.
  int MessageBox(std::wstring_view text, std::wstring_view caption = {}, UINT type = MB_OK);

  // Sees a message before it is dispatched (the keys: WM_KEYDOWN with the
  // virtual key in wParam); true when it consumed it. Called on the top-level
  // window that has the keyboard.
  virtual bool PreTranslateMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // The native window of a top-level window (GtkWindow* on GTK, null on
  // Headless and for children) for layers that embed toolkit widgets.
  void* NativeHandle() const;
  INativeWindow* Native() const { return native_.get(); }

  // Class behaviour for mouse routing: double clicks arrive as
  // WM_LBUTTONDBLCLK only for classes that want them; a hit-transparent window
  // lets the mouse through to what lies beneath it.
  virtual bool WantsDoubleClicks() const { return false; }
  virtual bool IsHitTransparent() const { return false; }

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Called when this object takes over a window: at creation and when it
  // subclasses a template control.
  virtual void PreSubclassWindow() {}
  // After the window is gone (the object stays).
  virtual void PostNcDestroy() {}
  // Keeps a control this window created (a template control) until the
  // window is destroyed or the control is subclassed.
  CWnd* AdoptControl(std::unique_ptr<CWnd> control);

 private:
  friend class detail::WindowSystem;

  struct PseudoTag {};
  CWnd(PseudoTag, HWND pseudo);

  bool Register(CWnd* parent, int id, const CRect& rect, std::wstring_view text, DWORD style);
  // Shows or hides without raising (ShowWindow, SWP_SHOWWINDOW).
  void SetShown(bool show);
  void DetachFromParent();
  void TakeOverState(CWnd& from);
  CPoint ClientOriginOnScreen() const;
  void ApplyNativeBounds();

  std::atomic<HWND> handle_{0};  // written on the GUI thread, read by PostMessage anywhere
  int id_ = 0;
  CWnd* parent_ = nullptr;
  HWND owner_ = 0;  // by handle: the owner may go first
  std::vector<CWnd*> children_;
  std::wstring text_;
  DWORD style_ = 0;
  DWORD exStyle_ = 0;
  CRect rect_;  // parent client coordinates; screen for top-level windows
  std::unique_ptr<INativeWindow> native_;
  std::unique_ptr<Bitmap> bigIcon_, smallIcon_;
  // Template controls created by a dialog and not (yet) subclassed.
  std::vector<std::unique_ptr<CWnd>> ownedChildren_;
};

// ---- the window system ----

// Starts the window system on the calling thread, which becomes the GUI
// thread: GTK when `wantDisplay` is set and a display can be opened, Headless
// otherwise. Later calls return the backend already chosen. Using a window
// function of the GUI thread first (creating a window, a timer, the loop)
// starts Headless on the calling thread; PostMessage, MessageBox and
// WindowClockNow never start it.
WindowBackend InitWindowSystem(bool wantDisplay);
WindowBackend CurrentWindowBackend();

// Posts to a window by handle; safe from any thread. False when the handle is
// 0 or a pseudo handle, and before the GUI thread started the window system
// (nothing is queued then and no backend is started).
bool PostMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Dispatches everything that is pending now (posted messages, due timers,
// native events) until nothing is left, then sends WM_KICKIDLE once to
// `idleTarget` (when given). For a modeless dialog or a test driving windows
// without a modal loop.
void RunUntilIdle(CWnd* idleTarget = nullptr);

// The clock of timers and hover, in milliseconds. Tests may replace it with a
// stepped clock (an empty function restores the steady clock).
int64_t WindowClockNow();
void SetWindowClock(int64_t (*now)());

// The work area of the primary monitor (screen minus panels), in pixels.
CRect GetWorkArea();
// Logical DPI of the screen (96 at 100 %).
double GetScreenDpi();
inline double GetScreenScale() { return GetScreenDpi() / 96.0; }

// The caption of message boxes asked with an empty one. The first call sets
// it and returns true; later calls change nothing and return false, so that
// every box of a run carries the same title. Any thread.
bool SetApplicationTitle(std::wstring title);
std::wstring GetApplicationTitle();

// A message box with the buttons of `type` (MB_OK, MB_OKCANCEL, MB_YESNO,
// MB_YESNOCANCEL) and its icon; returns the button pressed. Closing the box
// gives the dismiss answer: IDCANCEL when it has Cancel, IDNO for Yes/No,
// IDOK for OK. An empty caption takes the application title. A box without
// owner is kept above our windows when one of them is topmost.
//
// Any thread. On the GUI thread the box is shown at once, and its posted
// messages and timers keep running while it is up. From another thread the
// box is carried to the GUI thread through its queue and the caller waits
// for the answer; the GUI thread shows it the next time its loop turns. A
// GUI thread that waits for such a worker holds the box up until it returns
// to its loop. Nobody can answer - the caller gets the dismiss answer at once
// and the text goes to the diagnostics - when the window system has not
// started yet, and once the outermost modal loop has returned (boxes that
// were waiting then are answered so too) until the GUI thread runs a loop
// again (a modal loop or RunUntilIdle).
//
// Headless shows nothing: the text goes to stderr and the diagnostics and the
// box answers its first button (OK or Yes), unless a handler is installed
// with Headless::SetMessageBoxHandler.
int MessageBox(CWnd* owner, std::wstring_view text, std::wstring_view caption, UINT type);

// Plays a sound file without waiting for it (Headless plays nothing).
void PlaySoundFile(std::wstring_view path);

}  // namespace Platform
