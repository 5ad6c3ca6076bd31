#pragma once
// Internal to Platform/Window: the process's one window system - the handle
// table, the posted-message queue, timers, the message loop and the mouse
// router with the classic desktop semantics (capture while pressed, leave and
// hover tracking, double clicks for classes that want them).
//
// Ownership and locking: the queue is guarded by queueMutex_ (posting is the
// only thing other threads do); everything else belongs to the GUI thread.
// Windows are referred to by handle, never kept as pointers across messages,
// so that a window destroyed in a handler leaves nothing dangling.
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Platform/Window/Backend.h"
#include "Platform/Window/Wnd.h"

namespace Platform::detail {

class WindowSystem {
 public:
  // The window system, started on Headless when nobody started it yet.
  static WindowSystem& Get();
  // The instance without starting a backend (for the first, explicit start).
  static WindowSystem& Instance();
  WindowBackend Init(bool wantDisplay);
  IWindowBackend& Backend() { return *backend_; }

  HWND Register(CWnd* window);
  void Rebind(HWND handle, CWnd* window);
  CWnd* Lookup(HWND handle) const;
  // Drops a destroyed window from the table, its timers and the mouse state.
  void Forget(HWND handle);
  // The top-level windows whose owner is `owner`, by handle (destroying one
  // may destroy another).
  std::vector<HWND> OwnedBy(const CWnd& owner) const;

  bool Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

  void SetTimer(HWND handle, UINT_PTR id, int64_t intervalMs);
  bool KillTimer(HWND handle, UINT_PTR id);

  void SetCapture(HWND handle) { capture_ = handle; }
  HWND Capture() const { return capture_; }
  bool TrackMouse(CWnd& window, DWORD flags, DWORD hoverMs);
  void StartFrameworkDrag(CWnd& topLevel);

  // One unit of work: a posted message, else a native event, else a due
  // timer. False when there was nothing to do.
  bool DispatchOne();
  void RunUntilIdle(CWnd* idleTarget);
  // One unit of work, or a wait for the next one (nested loops).
  void PumpOrWait();
  // Runs until `ended` is set or `dialog` is destroyed, sending WM_KICKIDLE
  // to `dialog` whenever its queue has drained.
  void RunModal(CWnd& dialog, const bool& ended);

  int64_t Now() const;
  void SetClock(int64_t (*now)()) { clock_ = now; }

  void Mouse(CWnd& topLevel, MouseEvent event, int x, int y, int64_t timeMs);

 private:
  struct Posted {
    HWND handle;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  struct Timer {
    HWND handle;
    UINT_PTR id;
    int64_t interval;  // 0: the one-shot hover timer
    int64_t due;
  };
  static constexpr UINT_PTR kHoverTimerId = ~UINT_PTR{0};

  bool DispatchPosted();
  bool DispatchDueTimer();
  int64_t MillisecondsToNextTimer() const;  // -1 when there is none
  CWnd* HitTest(CWnd& window, CPoint client) const;
  void SendLeave();
  void ArmHover(CWnd& window, int64_t hoverMs);
  void RouteDrag(CWnd& topLevel, MouseEvent event, CPoint screen);

  std::unique_ptr<IWindowBackend> backend_;
  std::unordered_map<HWND, CWnd*> windows_;
  HWND nextHandle_ = 0x100;
  std::mutex queueMutex_;
  std::deque<Posted> queue_;
  std::vector<Timer> timers_;
  int64_t (*clock_)() = nullptr;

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
