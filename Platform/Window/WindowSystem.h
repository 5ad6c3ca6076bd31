#pragma once
// Internal to Platform/Window: the process's one window system - the handle
// table, the posted-message queue, timers, the message loop, the stacking of
// top-level windows and the mouse router with the classic desktop semantics
// (capture while pressed, leave and hover tracking, double clicks for classes
// that want them).
//
// Threads: the GUI thread is the one that started the system (InitWindowSystem,
// or the first window function called before it). Other threads do two things
// only: post messages and ask message boxes; both go through the queue, which
// queueMutex_ guards together with the boxes' answers and boxesOpen_. The
// backend pointer is published once (started_) and never changes; everything
// else belongs to the GUI thread. The system is never destroyed, so a worker
// that posts while the process ends finds it still there.
//
// Windows are referred to by handle, never kept as pointers across messages,
// so that a window destroyed in a handler leaves nothing dangling.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Window/Backend.h"
#include "Platform/Window/Wnd.h"

namespace Platform::detail {

class WindowSystem {
 public:
  // The window system; when nobody started it yet, the calling thread starts
  // it on Headless and becomes the GUI thread. Only for functions that belong
  // to the GUI thread: posting and message boxes never start it.
  static WindowSystem& Get();
  // The instance without starting a backend.
  static WindowSystem& Instance();
  WindowBackend Init(bool wantDisplay);
  IWindowBackend& Backend() { return *backend_; }
  // Whether `handle` can name a window (not 0 and not a pseudo handle).
  static bool IsWindowHandle(HWND handle);

  HWND Register(CWnd* window);
  void Rebind(HWND handle, CWnd* window);
  CWnd* Lookup(HWND handle) const;
  // Drops a destroyed window from the table, the stacking, its timers and
  // the mouse state.
  void Forget(HWND handle);

  // Any thread. False before the system started and for handles that cannot
  // name a window.
  bool Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
  // Any thread; see Platform::MessageBox for who answers when.
  int MessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type);
  // Boxes asked on other threads that the GUI thread has not taken up yet.
  size_t WaitingMessageBoxes();

  void SetTimer(HWND handle, UINT_PTR id, int64_t intervalMs);
  bool KillTimer(HWND handle, UINT_PTR id);

  void SetCapture(HWND handle) { capture_ = handle; }
  HWND Capture() const { return capture_; }
  bool TrackMouse(CWnd& window, DWORD flags, DWORD hoverMs);
  void StartFrameworkDrag(CWnd& topLevel);

  // ---- stacking of top-level windows ----
  // A new top-level window goes to the top of its band; a window owned by a
  // topmost window is topmost itself.
  void AddTopLevel(CWnd& window);
  // SetWindowPos's z-order: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST,
  // HWND_NOTOPMOST or directly below the top-level window `insertAfter`.
  void Restack(CWnd& window, HWND insertAfter);
  // To the top of its band (activation, showing).
  void BringToTop(CWnd& window);
  void SetMinimized(CWnd& topLevel, bool minimized, bool tellNative);
  // Destroys the top-level windows `owner` owns (before the owner goes).
  void DestroyOwned(CWnd& owner);

  // One unit of work: a posted message or box, else a native event, else a
  // due timer. False when there was nothing to do.
  bool DispatchOne();
  void RunUntilIdle(CWnd* idleTarget);
  // One unit of work, or a wait for the next one (nested loops).
  void PumpOrWait();
  // Runs until `ended` is set or `dialog` is destroyed, sending WM_KICKIDLE
  // to `dialog` whenever its queue has drained. When the outermost modal loop
  // returns, boxes still waiting and asked later get their dismiss answer.
  void RunModal(CWnd& dialog, const bool& ended);
  // Closed: answers every waiting box with its dismiss answer, and every box
  // asked later until the GUI thread opens them again as a loop starts (a
  // modal dialog's creation, RunUntilIdle). Open: boxes wait for the loop.
  void SetBoxesOpen(bool open);

  int64_t Now() const;
  void SetClock(int64_t (*now)()) { clock_ = now; }

  void Mouse(CWnd& topLevel, MouseEvent event, int x, int y, int64_t timeMs);

 private:
  // A box asked on another thread, waiting for the GUI thread.
  struct BoxRequest {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
    int answer = 0;         // queueMutex_
    bool answered = false;  // queueMutex_
  };
  struct Posted {
    HWND handle;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<BoxRequest> box;  // set for a box instead of a message
  };
  struct Timer {
    HWND handle;
    UINT_PTR id;
    int64_t interval;  // 0: the one-shot hover timer
    int64_t due;
  };
  static constexpr UINT_PTR kHoverTimerId = ~UINT_PTR{0};

  WindowSystem() = default;
  bool DispatchPosted();
  bool DispatchDueTimer();
  int64_t MillisecondsToNextTimer() const;  // -1 when there is none
  // Shows a box on the GUI thread.
  int ShowMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type);
  // Whether a box shown now must be kept above other windows: its owner is
  // topmost, or it has none and one of our shown windows is topmost.
  bool BoxKeptAbove(CWnd* owner) const;

  void SetTopmost(CWnd& window, bool topmost);
  void SetTopmostWithOwned(CWnd& window);
  void ClearTopmostWithOwnersAndOwned(CWnd& window);
  // Topmost band first, each owned window above its owner; tells the backend
  // when the order changed.
  void NormalizeStacking();

  CWnd* HitTest(CWnd& window, CPoint client) const;
  void SendLeave();
  void ArmHover(CWnd& window, int64_t hoverMs);
  void RouteDrag(CWnd& topLevel, MouseEvent event, CPoint screen);

  std::mutex initMutex_;
  std::unique_ptr<IWindowBackend> backend_;
  std::atomic<IWindowBackend*> started_{nullptr};  // backend_, published once started
  std::thread::id guiThread_;                      // written before started_ is published

  std::unordered_map<HWND, CWnd*> windows_;
  HWND nextHandle_ = 0x100;
  std::mutex queueMutex_;
  std::condition_variable boxAnswered_;
  std::deque<Posted> queue_;
  bool boxesOpen_ = true;
  int modalDepth_ = 0;
  std::vector<Timer> timers_;
  int64_t (*clock_)() = nullptr;

  std::vector<HWND> stacking_;  // top-level windows, top first
  std::vector<HWND> toldStacking_;  // the order the backend was last given

  // Mouse state.
  HWND capture_ = 0;
  HWND tracked_ = 0;
  DWORD trackFlags_ = 0;
  CPoint hoverAnchor_;
  int64_t hoverMs_ = 0;
  CPoint pointer_{-100000, -100000};  // last pointer position, screen
  HWND lastDown_ = 0;
  int64_t lastDownTime_ = 0;
  CPoint lastDownPoint_;
  bool buttonDown_ = false;
  HWND dragWindow_ = 0;  // framework-emulated move drag
  CPoint dragStartPointer_;
  CPoint dragStartWindow_;
};

}  // namespace Platform::detail
