/*
 * Runs the window loop of the GUI thread and turns input, posts and timers into messages sent to
 * windows. Each loop turn takes one posted entry, else one native event, else one due timer, and
 * the loop waits in the backend when there is none. Messages and boxes from other threads enter
 * through a queue guarded by queueMutex_ and wake the backend; the handle map, timers, stacking
 * and pointer state have no lock and belong to the GUI thread. The first Init fixes the backend
 * and the GUI thread, so the thread that runs the loop must make it.
 */
#include "Platform/Window/WindowSystem.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/Text.h"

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
  // The limit holds per axis and is inclusive: with a slop of 2, (12, 8) is near (10, 10) and (13,
  // 10) is not.
  return std::abs(a.x - b.x) <= slop && std::abs(a.y - b.y) <= slop;
}

}  // namespace

WindowSystem& WindowSystem::Instance() {
  // Never destroyed: a worker that posts or asks a box while the process
  // ends must not find it torn down.
  static WindowSystem* system = new WindowSystem();
  return *system;
}

WindowSystem& WindowSystem::Get() {
  WindowSystem& system = Instance();
  // A first use without InitWindowSystem settles on Headless, and on the calling thread as GUI
  // thread.
  if (!system.started_.load(std::memory_order_acquire)) system.Init(false);
  return system;
}

WindowBackend WindowSystem::Init(bool wantDisplay) {
  std::lock_guard<std::mutex> lock(initMutex_);
  // Only the first call chooses: a later one that wants a display gets the kind already running.
  // Headless also steps in when CreateGtkBackend returns null.
  if (!backend_) {
    if (wantDisplay) backend_ = CreateGtkBackend();
    if (!backend_) backend_ = CreateHeadlessBackend();
    guiThread_ = std::this_thread::get_id();
    // Published last, since other threads take a non-null value as leave to use the backend and
    // guiThread_.
    started_.store(backend_.get(), std::memory_order_release);
  }
  return backend_->Kind();
}

bool WindowSystem::IsWindowHandle(HWND handle) {
  return handle != HWND_TOP && handle != HWND_BOTTOM && handle != HWND_TOPMOST &&
         handle != HWND_NOTOPMOST;
}

HWND WindowSystem::Register(CWnd* window) {
  HWND handle = nextHandle_++;
  windows_[handle] = window;
  return handle;
}

// Lets another object take over an existing handle: messages already posted to the handle then
// reach the new object.
void WindowSystem::Rebind(HWND handle, CWnd* window) { windows_[handle] = window; }

CWnd* WindowSystem::Lookup(HWND handle) const {
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

// Messages still queued for the handle are left there; DispatchPosted drops them when its lookup
// fails.
void WindowSystem::Forget(HWND handle) {
  windows_.erase(handle);
  std::erase(stacking_, handle);
  std::erase(toldStacking_, handle);
  std::erase_if(timers_, [handle](const Timer& t) { return t.handle == handle; });
  if (capture_ == handle) capture_ = 0;
  if (tracked_ == handle) tracked_ = 0, trackFlags_ = 0;
  if (lastDown_ == handle) lastDown_ = 0;
  if (dragWindow_ == handle) dragWindow_ = 0;
}

bool WindowSystem::Post(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  // Before the GUI thread started the system there is no loop to take the
  // message, and a post must never be what picks the backend.
  IWindowBackend* backend = started_.load(std::memory_order_acquire);
  if (!backend || !IsWindowHandle(handle)) return false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back({handle, message, wParam, lParam, nullptr});
  }
  // Woken after the entry is queued: the other way round the loop could wake, find nothing and go
  // back to waiting.
  backend->Wake();
  return true;
}

// ---- message boxes ----

namespace {

struct ApplicationTitleStore {
  std::mutex mutex;
  std::wstring title;
  bool set = false;
};

ApplicationTitleStore& TitleStore() {
  static ApplicationTitleStore* store = new ApplicationTitleStore();  // read by late workers too
  return *store;
}

// A box that nobody can be shown: its text must not be lost, so it goes to
// the diagnostics, and the caller gets the answer of a dismissed box.
int AnswerUnshown(std::wstring_view text, std::wstring_view caption, UINT type, const char* why) {
  int answer = DismissAnswer(type);
  PLATFORM_DIAG(DiagnosticLevel::Warning, "message box \"%s\" not shown (%s), answered %d: %s",
                WideToAnsiOrEmpty(caption).c_str(), why, answer, WideToAnsiOrEmpty(text).c_str());
  return answer;
}

}  // namespace

int WindowSystem::MessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) {
  IWindowBackend* backend = started_.load(std::memory_order_acquire);
  if (!backend) return AnswerUnshown(text, caption, type, "the window system has not started");
  // On the GUI thread the box is shown at once; a queued request would wait for a loop that this
  // very call holds up.
  if (std::this_thread::get_id() == guiThread_) return ShowMessageBox(owner, text, caption, type);

  // Shared, because the waiting caller may return as soon as it is answered while the GUI thread
  // still holds its reference.
  auto request = std::make_shared<BoxRequest>(BoxRequest{owner, std::wstring(text), std::wstring(caption), type});
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    // The flag is tested and the request queued under one lock, so that none slips in behind
    // SetBoxesOpen(false) and waits for ever.
    if (boxesOpen_) queue_.push_back({0, 0, 0, 0, request}), queued = true;
  }
  if (!queued) return AnswerUnshown(text, caption, type, "no window loop runs any more");
  backend->Wake();
  std::unique_lock<std::mutex> lock(queueMutex_);
  boxAnswered_.wait(lock, [&request] { return request->answered; });
  return request->answer;
}

size_t WindowSystem::WaitingMessageBoxes() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return static_cast<size_t>(std::count_if(queue_.begin(), queue_.end(), [](const Posted& p) { return p.box != nullptr; }));
}

bool WindowSystem::BoxKeptAbove(CWnd* owner) const {
  auto topmost = [](const CWnd& w) { return (w.GetExStyle() & WS_EX_TOPMOST) != 0; };
  // With an owner its own flag decides; without one, any visible topmost window could cover the
  // box.
  if (owner) return topmost(*owner);
  for (HWND handle : stacking_)
    if (CWnd* window = Lookup(handle); window && window->IsWindowVisible() && topmost(*window)) return true;
  return false;
}

int WindowSystem::ShowMessageBox(HWND ownerHandle, std::wstring_view text, std::wstring_view caption, UINT type) {
  // An owner that went while the request was queued gives null here, and the box is shown without
  // an owner.
  CWnd* owner = Lookup(ownerHandle);
  while (owner && owner->GetParent()) owner = owner->GetParent();  // the box belongs to a top-level window
  // A box hidden behind a topmost window would leave its caller waiting for
  // an answer nobody can give.
  if (BoxKeptAbove(owner)) type |= MB_TOPMOST;
  // The callback lets a backend keep the loop turning while the box is open, so messages, timers
  // and even further boxes may be handled before this call returns.
  return backend_->MessageBox(owner, text, caption, type, [this] { PumpOrWait(); });
}

void WindowSystem::SetBoxesOpen(bool open) {
  std::vector<std::shared_ptr<BoxRequest>> dismissed;
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    boxesOpen_ = open;
    if (open) return;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (!it->box) {
        ++it;
        continue;
      }
      dismissed.push_back(it->box);
      it = queue_.erase(it);
    }
  }
  for (const auto& box : dismissed) {
    int answer = AnswerUnshown(box->text, box->caption, box->type, "the window loop has ended");
    std::lock_guard<std::mutex> lock(queueMutex_);
    box->answer = answer;
    box->answered = true;
  }
  boxAnswered_.notify_all();
}

int64_t WindowSystem::Now() const { return clock_ ? clock_() : SteadyNow(); }

void WindowSystem::SetTimer(HWND handle, UINT_PTR id, int64_t intervalMs) {
  KillTimer(handle, id);
  // Interval 0 marks a timer that fires once, which only the hover timer is. The lower bound is
  // put on the repeats and not on the first run: asked for 3 ms at time 1000, a timer is due at
  // 1003 and then at least 10 ms after each run.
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
    // Taken out before it is handled and the lock given up, since the handler may post, or run
    // this function again from a nested loop.
    posted = std::move(queue_.front());
    queue_.pop_front();
  }
  if (posted.box) {
    const BoxRequest& box = *posted.box;
    int answer = ShowMessageBox(box.owner, box.text, box.caption, box.type);
    {
      // Written under the mutex the caller waits with, so it cannot check the flag and miss the
      // notification.
      std::lock_guard<std::mutex> lock(queueMutex_);
      posted.box->answer = answer;
      posted.box->answered = true;
    }
    boxAnswered_.notify_all();
    return true;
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
  // A copy, because due may be erased below and the handler may change timers_.
  Timer timer = *due;
  // The next run counts from now and missed runs are not made up: due at 1000 every 100 ms but
  // handled at 1350, the timer runs once and is next due at 1450.
  if (timer.interval == 0)
    timers_.erase(due);
  else
    due->due = now + timer.interval;
  CWnd* window = Lookup(timer.handle);
  if (!window) return true;
  if (timer.id == kHoverTimerId) {
    if (tracked_ != timer.handle || !(trackFlags_ & TME_HOVER)) return true;
    // Cleared before sending, so the handler can ask for the next hover with TrackMouse.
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
  // -1 tells the backend to wait without limit; an overdue timer gives 0. With timers due at 1050
  // and 1200 and the clock at 1000 the answer is 50.
  if (timers_.empty()) return -1;
  int64_t next = timers_.front().due;
  for (const Timer& t : timers_) next = std::min(next, t.due);
  return std::max<int64_t>(next - Now(), 0);
}

bool WindowSystem::DispatchOne() {
  // Stops at the first source that had something, so timers run only when no post and no native
  // event is waiting.
  return DispatchPosted() || backend_->DispatchPending() || DispatchDueTimer();
}

void WindowSystem::PumpOrWait() {
  if (!DispatchOne()) backend_->Wait(MillisecondsToNextTimer());
}

void WindowSystem::RunUntilIdle(CWnd* idleTarget) {
  // Boxes stay open after the return, so one asked between two calls waits for the next call.
  SetBoxesOpen(true);
  HWND idle = idleTarget ? idleTarget->GetSafeHwnd() : 0;
  while (DispatchOne()) {
  }
  // The second drain below takes what the idle handler posted; timers not yet due are not waited
  // for.
  if (CWnd* target = Lookup(idle)) target->SendMessage(WM_KICKIDLE, 0, 0);
  while (DispatchOne()) {
  }
}

void WindowSystem::RunModal(CWnd& dialog, const bool& ended) {
  // The launcher runs no loop of its own outside its modal dialog: when the
  // outermost modal loop returns, nobody answers boxes any more, and a worker
  // waiting for one (perhaps the very thread the window's destruction then
  // waits for) gets its dismiss answer instead of waiting for ever.
  struct Depth {
    WindowSystem& system;
    explicit Depth(WindowSystem& s) : system(s) {
      // Nested dialogs only count up; boxes close when the outermost guard is destroyed, also when
      // an exception leaves the loop.
      if (system.modalDepth_++ == 0) system.SetBoxesOpen(true);
    }
    ~Depth() {
      if (--system.modalDepth_ == 0) system.SetBoxesOpen(false);
    }
  } depth(*this);
  HWND handle = dialog.GetSafeHwnd();
  bool idle = true;
  LPARAM idleCount = 0;
  // Looks the handle up rather than touching the dialog, which a handler may have destroyed; ended
  // must outlive the loop.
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

// ---- stacking ----

namespace {

bool IsTopmost(const CWnd& window) { return (window.GetExStyle() & WS_EX_TOPMOST) != 0; }

}  // namespace

void WindowSystem::SetTopmost(CWnd& window, bool topmost) {
  if (IsTopmost(window) == topmost) return;
  window.ModifyStyleEx(topmost ? 0 : WS_EX_TOPMOST, topmost ? WS_EX_TOPMOST : 0);
  if (window.Native()) window.Native()->SetTopmost(topmost);
}

// A window made topmost takes the windows it owns along; a window that
// stops being topmost takes its owners and its owned windows along (the
// desktop's rules, which keep every owned window above its owner).
void WindowSystem::SetTopmostWithOwned(CWnd& window) {
  SetTopmost(window, true);
  for (HWND handle : stacking_)
    if (CWnd* other = Lookup(handle); other && other->GetOwner() == &window && !IsTopmost(*other))
      SetTopmostWithOwned(*other);
}

void WindowSystem::ClearTopmostWithOwnersAndOwned(CWnd& window) {
  if (!IsTopmost(window)) return;
  // Cleared before the owners and owned windows are visited: the walk comes back here from them,
  // and the test above then ends it.
  SetTopmost(window, false);
  if (CWnd* owner = window.GetOwner(); owner && Lookup(owner->GetSafeHwnd()) == owner)
    ClearTopmostWithOwnersAndOwned(*owner);
  for (HWND handle : stacking_)
    if (CWnd* other = Lookup(handle); other && other->GetOwner() == &window)
      ClearTopmostWithOwnersAndOwned(*other);
}

void WindowSystem::NormalizeStacking() {
  std::stable_partition(stacking_.begin(), stacking_.end(), [this](HWND handle) {
    CWnd* window = Lookup(handle);
    return window && IsTopmost(*window);
  });
  // Lift each owned window that lies below its owner to just above it;
  // scanning from the top keeps the order among the lifted windows. An owned
  // window may own others in turn, hence the repeat (a handful of windows).
  for (bool moved = true; moved;) {
    moved = false;
    for (size_t i = 0; i < stacking_.size() && !moved; ++i) {
      CWnd* window = Lookup(stacking_[i]);
      CWnd* owner = window ? window->GetOwner() : nullptr;
      if (!owner) continue;
      auto ownerAt = std::find(stacking_.begin(), stacking_.end(), owner->GetSafeHwnd());
      // Already above its owner. Otherwise, with C owned by A, the order A, B, C becomes C, A, B,
      // and the scan starts again.
      if (ownerAt == stacking_.end() || ownerAt - stacking_.begin() > static_cast<ptrdiff_t>(i)) continue;
      HWND handle = stacking_[i];
      stacking_.erase(stacking_.begin() + static_cast<ptrdiff_t>(i));
      stacking_.insert(std::find(stacking_.begin(), stacking_.end(), owner->GetSafeHwnd()), handle);
      moved = true;
    }
  }
  // The backend hears only of real changes, so callers may normalize freely.
  if (stacking_ == toldStacking_) return;
  toldStacking_ = stacking_;
  std::vector<INativeWindow*> natives;
  for (HWND handle : stacking_)
    if (CWnd* window = Lookup(handle); window && window->Native()) natives.push_back(window->Native());
  backend_->SetStacking(natives);
}

void WindowSystem::AddTopLevel(CWnd& window) {
  if (CWnd* owner = window.GetOwner(); owner && IsTopmost(*owner)) SetTopmost(window, true);
  stacking_.insert(stacking_.begin(), window.GetSafeHwnd());
  NormalizeStacking();
}

void WindowSystem::BringToTop(CWnd& window) {
  HWND handle = window.GetSafeHwnd();
  if (std::erase(stacking_, handle) == 0) return;
  stacking_.insert(stacking_.begin(), handle);
  NormalizeStacking();
}

void WindowSystem::Restack(CWnd& window, HWND insertAfter) {
  HWND handle = window.GetSafeHwnd();
  if (insertAfter == handle || std::find(stacking_.begin(), stacking_.end(), handle) == stacking_.end()) return;
  switch (insertAfter) {
    case HWND_TOPMOST:
      SetTopmostWithOwned(window);
      return BringToTop(window);
    case HWND_NOTOPMOST:
      if (!IsTopmost(window)) return;  // a window that is not topmost stays where it is
      ClearTopmostWithOwnersAndOwned(window);
      return BringToTop(window);
    case HWND_TOP:
      return BringToTop(window);
    case HWND_BOTTOM:
      // An owned window does not stay at the very bottom: NormalizeStacking lifts it to just above
      // its owner.
      ClearTopmostWithOwnersAndOwned(window);
      std::erase(stacking_, handle);
      stacking_.push_back(handle);
      return NormalizeStacking();
    default:
      break;
  }
  // Directly below another top-level window, in that window's band.
  CWnd* above = Lookup(insertAfter);
  if (!above || std::find(stacking_.begin(), stacking_.end(), insertAfter) == stacking_.end()) return;
  if (IsTopmost(*above))
    SetTopmostWithOwned(window);
  else
    ClearTopmostWithOwnersAndOwned(window);
  // The position is searched after the erase, which shifts it: A placed after B turns A, B, C into
  // B, A, C.
  std::erase(stacking_, handle);
  stacking_.insert(std::find(stacking_.begin(), stacking_.end(), insertAfter) + 1, handle);
  NormalizeStacking();
}

void WindowSystem::DestroyOwned(CWnd& owner) {
  std::vector<HWND> owned;
  // Collected first, since destroying a window changes stacking_; each handle is looked up again
  // because one window may take another along.
  for (HWND handle : stacking_)
    if (CWnd* window = Lookup(handle); window && window->GetOwner() == &owner) owned.push_back(handle);
  for (HWND handle : owned)
    if (CWnd* window = Lookup(handle)) window->DestroyWindow();
}

void WindowSystem::SetMinimized(CWnd& topLevel, bool minimized, bool tellNative) {
  // Ends the echo when the display reports a change the framework itself asked for.
  if (topLevel.IsIconic() == minimized) return;
  topLevel.ModifyStyle(minimized ? 0 : WS_MINIMIZE, minimized ? WS_MINIMIZE : 0);
  if (tellNative && topLevel.Native()) {
    if (minimized)
      topLevel.Native()->Minimize();
    else
      topLevel.Native()->Restore();
  }
  CRect r;
  topLevel.GetClientRect(&r);
  // A minimized window is told size 0; otherwise 640 x 480 is packed as 0x01E00280, width in the
  // low word.
  topLevel.SendMessage(WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                       minimized ? 0 : MAKELPARAM(r.Width(), r.Height()));
}

// ---- mouse ----

CWnd* WindowSystem::HitTest(CWnd& window, CPoint client) const {
  // The first child that matches wins, so the order of Children decides among overlapping ones.
  // Hidden, disabled and transparent children are passed over and the pointer reaches what lies
  // behind.
  for (CWnd* child : window.Children()) {
    CRect r;
    child->GetWindowRect(&r);
    window.ScreenToClient(&r);
    if (!(child->GetStyle() & WS_VISIBLE) || !child->IsWindowEnabled() ||
        child->IsHitTransparent() || !r.PtInRect(client))
      continue;
    // Made relative to the child: (50, 40) in a child whose corner is at (30, 25) becomes (20,
    // 15).
    CPoint inner{client.x - r.left, client.y - r.top};
    return HitTest(*child, inner);
  }
  return &window;
}

void WindowSystem::SendLeave() {
  HWND tracked = tracked_;
  DWORD flags = trackFlags_;
  // Cleared before sending, so tracking that the handler starts anew is not wiped out.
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
    // One window is tracked at a time; the earlier one loses its hover timer and is not sent a
    // leave.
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
    // Posted, so that it arrives after the handler that asked has finished.
    if (trackFlags_ & TME_LEAVE) Post(window.GetSafeHwnd(), WM_MOUSELEAVE, 0, 0);
    tracked_ = 0, trackFlags_ = 0;
    return true;
  }
  // Tests flags and not trackFlags_, so a later call for the leave alone does not restart a
  // running hover.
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
  // Computed from the start of the drag each time, so errors cannot add up: a window at (100, 100)
  // grabbed at (150, 110) moves to (120, 95) when the pointer is at (170, 105).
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
    // While a window holds the capture it goes on being the target, so no leave is sent.
    if (!capture_) SendLeave();
    // A point far off the desktop: the next move counts as one, and TrackMouse finds the pointer
    // outside.
    pointer_ = {-100000, -100000};
    return;
  }
  // A press or release elsewhere than the last position is preceded by the
  // move that brought the pointer there.
  if (event != MouseEvent::Move && !(screen == pointer_))
    Mouse(topLevel, MouseEvent::Move, x, y, timeMs);
  // The handler of the inserted move may have destroyed the window.
  if (!topLevel.IsWindow()) return;

  CWnd* under = HitTest(topLevel, {x, y});
  if (tracked_ && tracked_ != under->GetSafeHwnd()) SendLeave();
  CWnd* target = capture_ ? Lookup(capture_) : under;
  if (!target) target = under;
  CPoint local = screen;
  target->ScreenToClient(&local);
  // Local coordinates can be negative under capture: -5 is packed as 0xFFFB, and GET_X_LPARAM
  // gives -5 back.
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
      // The limit is inclusive: presses at 1000 and 1500 make a double click, at 1000 and 1501
      // they do not.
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
  // The window (a dialog that wants Enter and Escape for itself) sees the
  // key before the dialog's own keyboard handling does.
  if (topLevel.PreTranslateMessage(WM_KEYDOWN, virtualKey, 0)) return;
  topLevel.SendMessage(WM_KEYDOWN, virtualKey, 0);
}

void DeliverMinimized(CWnd& topLevel, bool minimized) {
  WindowSystem::Get().SetMinimized(topLevel, minimized, false);
}

void DeliverFirstFrameShown(CWnd& topLevel) {
  WindowSystem::Get().Post(topLevel.GetSafeHwnd(), WM_FIRSTFRAMESHOWN, 0, 0);
}

int DefaultMessageBoxAnswer(UINT type) {
  // The mask drops icon and topmost bits: 0x24 (MB_YESNO with MB_ICONQUESTION) becomes 4 and
  // answers IDYES.
  switch (type & MB_TYPEMASK) {
    case MB_YESNO:
    case MB_YESNOCANCEL:
      return IDYES;
    default:
      return IDOK;
  }
}

int DismissAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
      return IDCANCEL;
    case MB_YESNO:
      return IDNO;
    default:
      return IDOK;
  }
}

// The buttons listed here must include what DefaultMessageBoxAnswer and DismissAnswer return for
// the same type.
bool IsMessageBoxAnswer(UINT type, int answer) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return answer == IDOK || answer == IDCANCEL;
    case MB_YESNOCANCEL:
      return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO:
      return answer == IDYES || answer == IDNO;
    default:
      return answer == IDOK;
  }
}

}  // namespace detail

// ---- public functions of the window system ----

WindowBackend InitWindowSystem(bool wantDisplay) {
  // Get would already start Headless and leave wantDisplay without effect, hence Instance.
  return detail::WindowSystem::Instance().Init(wantDisplay);
}

WindowBackend CurrentWindowBackend() { return detail::WindowSystem::Get().Backend().Kind(); }

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return detail::WindowSystem::Instance().Post(window, message, wParam, lParam);
}

void RunUntilIdle(CWnd* idleTarget) { detail::WindowSystem::Get().RunUntilIdle(idleTarget); }

int64_t WindowClockNow() { return detail::WindowSystem::Instance().Now(); }
void SetWindowClock(int64_t (*now)()) { detail::WindowSystem::Get().SetClock(now); }

CRect GetWorkArea() { return detail::WindowSystem::Get().Backend().WorkArea(); }
double GetScreenDpi() { return detail::WindowSystem::Get().Backend().Dpi(); }

bool SetApplicationTitle(std::wstring title) {
  detail::ApplicationTitleStore& store = detail::TitleStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.set) return false;
  store.title = std::move(title);
  store.set = true;
  return true;
}

std::wstring GetApplicationTitle() {
  detail::ApplicationTitleStore& store = detail::TitleStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  return store.title;
}

int MessageBox(CWnd* owner, std::wstring_view text, std::wstring_view caption, UINT type) {
  std::wstring title = caption.empty() ? GetApplicationTitle() : std::wstring(caption);
  // Passed as a handle, since the window may go while a request from another thread waits.
  HWND ownerHandle = owner ? owner->GetSafeHwnd() : 0;
  return detail::WindowSystem::Instance().MessageBox(ownerHandle, text, title, type);
}

void PlaySoundFile(std::wstring_view path) { detail::WindowSystem::Get().Backend().PlaySound(path); }

}  // namespace Platform
