#include "Platform/Window/WindowSystem.h"

#include <chrono>
#include <cstdlib>

namespace Platform {
namespace detail {
namespace {

// Desktop defaults: the double-click time and the rectangle the second press
// must fall into, and the distance the pointer may wander during a hover.
constexpr int64_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 2;
constexpr int kHoverSlop = 2;
// Repeating timers run at most this often, as on the desktop; it also keeps a
// zero-interval timer from starving everything else.
constexpr int64_t kMinimumTimerMs = 10;

int64_t SteadyNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Near(CPoint a, CPoint b, int slop) {
  return std::abs(a.x - b.x) <= slop && std::abs(a.y - b.y) <= slop;
}

}  // namespace

WindowSystem& WindowSystem::Instance() {
  static WindowSystem system;
  return system;
}

WindowSystem& WindowSystem::Get() {
  WindowSystem& system = Instance();
  if (!system.backend_) system.Init(false);
  return system;
}

WindowBackend WindowSystem::Init(bool wantDisplay) {
  if (!backend_) {
    if (wantDisplay) backend_ = CreateGtkBackend();
    if (!backend_) backend_ = CreateHeadlessBackend();
  }
  return backend_->Kind();
}

HWND WindowSystem::Register(CWnd* window) {
  HWND handle = nextHandle_++;
  windows_[handle] = window;
  return handle;
}

void WindowSystem::Rebind(HWND handle, CWnd* window) { windows_[handle] = window; }

CWnd* WindowSystem::Lookup(HWND handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

void WindowSystem::Forget(HWND handle) {
  windows_.erase(handle);
  std::erase_if(timers_, [handle](const Timer& t) { return t.handle == handle; });
  if (capture_ == handle) capture_ = 0;
  if (tracked_ == handle) tracked_ = 0, trackFlags_ = 0;
  if (lastDown_ == handle) lastDown_ = 0;
  if (dragWindow_ == handle) dragWindow_ = 0;
}

std::vector<HWND> WindowSystem::OwnedBy(const CWnd& owner) const {
  std::vector<HWND> owned;
  for (const auto& [handle, window] : windows_)
    if (window->GetOwner() == &owner && !window->GetParent()) owned.push_back(handle);
  return owned;
}

bool WindowSystem::Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  if (handle == 0) return false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back({handle, message, wParam, lParam});
  }
  backend_->Wake();
  return true;
}

int64_t WindowSystem::Now() const { return clock_ ? clock_() : SteadyNow(); }

void WindowSystem::SetTimer(HWND handle, UINT_PTR id, int64_t intervalMs) {
  KillTimer(handle, id);
  int64_t interval = id == kHoverTimerId ? 0 : std::max(intervalMs, kMinimumTimerMs);
  timers_.push_back({handle, id, interval, Now() + std::max<int64_t>(intervalMs, 0)});
}

bool WindowSystem::KillTimer(HWND handle, UINT_PTR id) {
  return std::erase_if(timers_, [&](const Timer& t) { return t.handle == handle && t.id == id; }) > 0;
}

bool WindowSystem::DispatchPosted() {
  Posted posted;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queue_.empty()) return false;
    posted = queue_.front();
    queue_.pop_front();
  }
  if (CWnd* window = Lookup(posted.handle))
    window->SendMessage(posted.message, posted.wParam, posted.lParam);
  return true;
}

bool WindowSystem::DispatchDueTimer() {
  int64_t now = Now();
  auto due = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it)
    if (it->due <= now && (due == timers_.end() || it->due < due->due)) due = it;
  if (due == timers_.end()) return false;
  Timer timer = *due;
  if (timer.interval == 0)
    timers_.erase(due);
  else
    due->due = now + timer.interval;
  CWnd* window = Lookup(timer.handle);
  if (!window) return true;
  if (timer.id == kHoverTimerId) {
    if (tracked_ != timer.handle || !(trackFlags_ & TME_HOVER)) return true;
    trackFlags_ &= ~TME_HOVER;
    CPoint local = pointer_;
    window->ScreenToClient(&local);
    window->SendMessage(WM_MOUSEHOVER, buttonDown_ ? MK_LBUTTON : 0, MAKELPARAM(local.x, local.y));
  } else {
    window->SendMessage(WM_TIMER, timer.id, 0);
  }
  return true;
}

int64_t WindowSystem::MillisecondsToNextTimer() const {
  if (timers_.empty()) return -1;
  int64_t next = timers_.front().due;
  for (const Timer& t : timers_) next = std::min(next, t.due);
  return std::max<int64_t>(next - Now(), 0);
}

bool WindowSystem::DispatchOne() {
  return DispatchPosted() || backend_->DispatchPending() || DispatchDueTimer();
}

void WindowSystem::PumpOrWait() {
  if (!DispatchOne()) backend_->Wait(MillisecondsToNextTimer());
}

void WindowSystem::RunUntilIdle(CWnd* idleTarget) {
  HWND idle = idleTarget ? idleTarget->GetSafeHwnd() : 0;
  while (DispatchOne()) {
  }
  if (CWnd* target = Lookup(idle)) target->SendMessage(WM_KICKIDLE, 0, 0);
  while (DispatchOne()) {
  }
}

void WindowSystem::RunModal(CWnd& dialog, const bool& ended) {
  HWND handle = dialog.GetSafeHwnd();
  bool idle = true;
  LPARAM idleCount = 0;
  while (!ended && Lookup(handle)) {
    if (DispatchOne()) {
      idle = true;
      continue;
    }
    if (idle) {
      // The dialog asks for more idle time by returning non-zero.
      if (!dialog.SendMessage(WM_KICKIDLE, 0, idleCount++)) idle = false;
      continue;
    }
    backend_->Wait(MillisecondsToNextTimer());
  }
}

// ---- mouse ----

CWnd* WindowSystem::HitTest(CWnd& window, CPoint client) const {
  for (CWnd* child : window.Children()) {
    CRect r;
    child->GetWindowRect(&r);
    window.ScreenToClient(&r);
    if (!(child->GetStyle() & WS_VISIBLE) || !child->IsWindowEnabled() ||
        child->IsHitTransparent() || !r.PtInRect(client))
      continue;
    CPoint inner{client.x - r.left, client.y - r.top};
    return HitTest(*child, inner);
  }
  return &window;
}

void WindowSystem::SendLeave() {
  HWND tracked = tracked_;
  DWORD flags = trackFlags_;
  tracked_ = 0, trackFlags_ = 0;
  if (CWnd* window = Lookup(tracked); window && (flags & TME_LEAVE))
    window->SendMessage(WM_MOUSELEAVE, 0, 0);
}

void WindowSystem::ArmHover(CWnd& window, int64_t hoverMs) {
  hoverAnchor_ = pointer_;
  hoverMs_ = hoverMs;
  SetTimer(window.GetSafeHwnd(), kHoverTimerId, hoverMs);
}

bool WindowSystem::TrackMouse(CWnd& window, DWORD flags, DWORD hoverMs) {
  if (!window.IsWindow()) return false;
  if (tracked_ != window.GetSafeHwnd()) {
    if (tracked_) KillTimer(tracked_, kHoverTimerId);
    tracked_ = window.GetSafeHwnd();
    trackFlags_ = 0;
  }
  trackFlags_ |= flags & (TME_LEAVE | TME_HOVER);
  // Asked while the pointer is elsewhere: it has already left.
  CWnd* top = &window;
  while (top->GetParent()) top = top->GetParent();
  CPoint client = pointer_;
  top->ScreenToClient(&client);
  CRect topRect;
  top->GetClientRect(&topRect);
  if (!topRect.PtInRect(client) || HitTest(*top, client) != &window) {
    if (trackFlags_ & TME_LEAVE) Post(window.GetSafeHwnd(), WM_MOUSELEAVE, 0, 0);
    tracked_ = 0, trackFlags_ = 0;
    return true;
  }
  if (flags & TME_HOVER) ArmHover(window, hoverMs);
  return true;
}

void WindowSystem::StartFrameworkDrag(CWnd& topLevel) {
  dragWindow_ = topLevel.GetSafeHwnd();
  dragStartPointer_ = pointer_;
  CRect r;
  topLevel.GetWindowRect(&r);
  dragStartWindow_ = r.TopLeft();
}

void WindowSystem::RouteDrag(CWnd& topLevel, MouseEvent event, CPoint screen) {
  if (event == MouseEvent::Up) {
    dragWindow_ = 0;
    buttonDown_ = false;
    return;
  }
  pointer_ = screen;
  topLevel.SetWindowPos(nullptr, dragStartWindow_.x + screen.x - dragStartPointer_.x,
                        dragStartWindow_.y + screen.y - dragStartPointer_.y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowSystem::Mouse(CWnd& topLevel, MouseEvent event, int x, int y, int64_t timeMs) {
  CPoint screen{x, y};
  topLevel.ClientToScreen(&screen);
  if (dragWindow_ && dragWindow_ == topLevel.GetSafeHwnd() && event != MouseEvent::Leave)
    return RouteDrag(topLevel, event, screen);
  if (event == MouseEvent::Leave) {
    if (!capture_) SendLeave();
    pointer_ = {-100000, -100000};
    return;
  }
  // A press or release elsewhere than the last position is preceded by the
  // move that brought the pointer there.
  if (event != MouseEvent::Move && !(screen == pointer_))
    Mouse(topLevel, MouseEvent::Move, x, y, timeMs);
  if (!topLevel.IsWindow()) return;

  CWnd* under = HitTest(topLevel, {x, y});
  if (tracked_ && tracked_ != under->GetSafeHwnd()) SendLeave();
  CWnd* target = capture_ ? Lookup(capture_) : under;
  if (!target) target = under;
  CPoint local = screen;
  target->ScreenToClient(&local);
  LPARAM point = MAKELPARAM(local.x, local.y);
  HWND targetHandle = target->GetSafeHwnd();

  switch (event) {
    case MouseEvent::Move: {
      bool moved = !(screen == pointer_);
      pointer_ = screen;
      if (moved && tracked_ == targetHandle && (trackFlags_ & TME_HOVER) &&
          !Near(screen, hoverAnchor_, kHoverSlop))
        ArmHover(*target, hoverMs_);
      if (moved) target->SendMessage(WM_MOUSEMOVE, buttonDown_ ? MK_LBUTTON : 0, point);
      break;
    }
    case MouseEvent::Down: {
      bool doubleClick = target->WantsDoubleClicks() && lastDown_ == targetHandle &&
                         timeMs - lastDownTime_ <= kDoubleClickMs &&
                         Near(screen, lastDownPoint_, kDoubleClickSlop);
      // The press after a double click starts a new sequence.
      lastDown_ = doubleClick ? 0 : targetHandle;
      lastDownTime_ = timeMs;
      lastDownPoint_ = screen;
      buttonDown_ = true;
      target->SendMessage(doubleClick ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, point);
      break;
    }
    case MouseEvent::Up:
      buttonDown_ = false;
      target->SendMessage(WM_LBUTTONUP, 0, point);
      break;
    case MouseEvent::Leave:
      break;
  }
}

// ---- delivery from the backends ----

void DeliverMouse(CWnd& topLevel, MouseEvent event, int x, int y, int64_t timeMs) {
  WindowSystem::Get().Mouse(topLevel, event, x, y, timeMs);
}

void DeliverMoved(CWnd& topLevel, CPoint screen) {
  CRect r;
  topLevel.GetWindowRect(&r);
  if (r.TopLeft() == screen) return;
  topLevel.SetWindowPos(nullptr, screen.x, screen.y, 0, 0,
                        SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void DeliverClose(CWnd& topLevel) { topLevel.SendMessage(WM_CLOSE, 0, 0); }

void DeliverKey(CWnd& topLevel, WPARAM virtualKey) {
  topLevel.SendMessage(WM_KEYDOWN, virtualKey, 0);
}

int DefaultMessageBoxAnswer(UINT type) {
  switch (type & 0xF) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}

}  // namespace detail

// ---- public functions of the window system ----

WindowBackend InitWindowSystem(bool wantDisplay) {
  return detail::WindowSystem::Instance().Init(wantDisplay);
}

WindowBackend CurrentWindowBackend() { return detail::WindowSystem::Get().Backend().Kind(); }

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return detail::WindowSystem::Get().Post(window, message, wParam, lParam);
}

void RunUntilIdle(CWnd* idleTarget) { detail::WindowSystem::Get().RunUntilIdle(idleTarget); }

int64_t WindowClockNow() { return detail::WindowSystem::Get().Now(); }
void SetWindowClock(int64_t (*now)()) { detail::WindowSystem::Get().SetClock(now); }

CRect GetWorkArea() { return detail::WindowSystem::Get().Backend().WorkArea(); }
double GetScreenDpi() { return detail::WindowSystem::Get().Backend().Dpi(); }

int MessageBox(CWnd* owner, std::wstring_view text, std::wstring_view caption, UINT type) {
  detail::WindowSystem& system = detail::WindowSystem::Get();
  return system.Backend().MessageBox(owner, text, caption, type, [&system] { system.PumpOrWait(); });
}

void PlaySoundFile(std::wstring_view path) { detail::WindowSystem::Get().Backend().PlaySound(path); }

}  // namespace Platform
