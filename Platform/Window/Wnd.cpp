/*
 * Holds the window objects' own state (handle, rectangle, style bits, parent and child links) and
 * carries changes on to the native window, the shared WindowSystem and the window's message
 * handler. Creation registers a handle first, then runs PreSubclassWindow and WM_CREATE;
 * DestroyWindow takes it all down again. Setters such as SetWindowPos store the new state and then
 * call SendMessage, which runs WindowProc directly and reaches DefWindowProc for what no override
 * handles. A handler may destroy the window during such a call, which is why several methods check
 * IsWindow or native_ again afterwards.
 */
#include "Platform/Window/Wnd.h"

#include <algorithm>

#include "Platform/Graphics/Graphics.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/WindowSystem.h"

namespace Platform {

using detail::WindowSystem;

CWnd::CWnd() = default;

CWnd::CWnd(PseudoTag, HWND pseudo) : handle_(pseudo) {}

// These carry only a handle constant, which the pointer overload of SetWindowPos reads through
// GetSafeHwnd.
const CWnd CWnd::wndTop(PseudoTag{}, HWND_TOP);
const CWnd CWnd::wndBottom(PseudoTag{}, HWND_BOTTOM);
const CWnd CWnd::wndTopMost(PseudoTag{}, HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(PseudoTag{}, HWND_NOTOPMOST);

bool CWnd::IsWindow() const { return WindowSystem::IsWindowHandle(handle_); }

CWnd* CWnd::GetOwner() const { return owner_ ? WindowSystem::Get().Lookup(owner_) : nullptr; }

// By now the derived parts are gone, so virtual calls made from here reach CWnd's own versions. A
// class that needs WM_DESTROY or PostNcDestroy must have called DestroyWindow earlier, at the
// latest in its own destructor.
CWnd::~CWnd() {
  DestroyWindow();
  DetachFromParent();
}

bool CWnd::Register(CWnd* parent, int id, const CRect& rect, std::wstring_view text, DWORD style) {
  if (IsWindow()) return false;
  handle_ = WindowSystem::Get().Register(this);
  id_ = id;
  parent_ = parent;
  // Appending puts a new child beneath its earlier siblings, as the list runs top first.
  if (parent) parent->children_.push_back(this);
  rect_ = rect;
  text_ = text;
  style_ = style;
  return true;
}

bool CWnd::CreateChild(CWnd* parent, int id, const CRect& rect, std::wstring_view text,
                       DWORD style) {
  if (!parent || !parent->IsWindow()) return false;
  if (!Register(parent, id, rect, text, style | WS_CHILD)) return false;
  PreSubclassWindow();
  // A handler refuses creation by returning -1; the half-made window is then destroyed and the
  // caller gets false.
  if (SendMessage(WM_CREATE, 0, 0) == -1) {
    DestroyWindow();
    return false;
  }
  return true;
}

bool CWnd::CreateTopLevel(CWnd* owner, const CRect& rect, std::wstring_view text, DWORD style) {
  if (!Register(nullptr, 0, rect, text, style & ~WS_CHILD)) return false;
  owner_ = owner ? owner->GetSafeHwnd() : 0;
  // The native window exists before any handler runs, so PreSubclassWindow and WM_CREATE can
  // already use it.
  native_ = WindowSystem::Get().Backend().CreateNativeWindow(*this, owner);
  native_->SetTitle(text);
  native_->SetBounds(rect);
  WindowSystem::Get().AddTopLevel(*this);
  PreSubclassWindow();
  if (SendMessage(WM_CREATE, 0, 0) == -1) {
    DestroyWindow();
    return false;
  }
  // Showing comes last, so that WM_CREATE can finish the window unseen. It reads style_, not the
  // parameter, so style changes made by the handlers count. No WM_SHOWWINDOW is sent on this path.
  if (style_ & WS_VISIBLE) native_->SetVisible(true);
  return true;
}

bool CWnd::DestroyWindow() {
  if (!IsWindow()) return false;
  HWND handle = handle_;
  // Owned windows go first, while this one still has its handle and can be found as their owner.
  if (native_) WindowSystem::Get().DestroyOwned(*this);
  SendMessage(WM_DESTROY, 0, 0);
  // Each destroyed child erases itself from children_ through DetachFromParent, so the loop needs
  // a copy.
  std::vector<CWnd*> children = children_;
  for (CWnd* child : children) child->DestroyWindow();
  ownedChildren_.clear();
  WindowSystem::Get().Forget(handle);
  handle_ = 0;
  native_.reset();
  DetachFromParent();
  // Last on purpose: the handle is already 0 and no member is touched after this call.
  PostNcDestroy();
  return true;
}

void CWnd::DetachFromParent() {
  if (!parent_) return;
  std::erase(parent_->children_, this);
  parent_ = nullptr;
}

CWnd* CWnd::FromHandle(HWND handle) { return WindowSystem::Get().Lookup(handle); }

// Searches direct children only. With duplicate ids the topmost one wins.
CWnd* CWnd::GetDlgItem(int id) const {
  for (CWnd* child : children_)
    if (child->id_ == id) return child;
  return nullptr;
}

// Takes ownership only; the control enters children_ through its own CreateChild.
CWnd* CWnd::AdoptControl(std::unique_ptr<CWnd> control) {
  CWnd* raw = control.get();
  ownedChildren_.push_back(std::move(control));
  return raw;
}

// Clearing the handle and parent of `from` matters as much as the copying: its destructor then
// finds nothing to destroy and leaves the handle, now ours, registered. Children and native window
// are not carried over.
void CWnd::TakeOverState(CWnd& from) {
  handle_ = from.handle_.load();
  id_ = from.id_;
  parent_ = from.parent_;
  text_ = std::move(from.text_);
  style_ = from.style_;
  exStyle_ = from.exStyle_;
  rect_ = from.rect_;
  from.handle_ = 0;
  from.parent_ = nullptr;
}

bool CWnd::SubclassDlgItem(int id, CWnd* parent) {
  if (handle_ || !parent) return false;
  CWnd* placeholder = parent->GetDlgItem(id);
  auto owned = std::find_if(parent->ownedChildren_.begin(), parent->ownedChildren_.end(),
                            [placeholder](const auto& p) { return p.get() == placeholder; });
  // Only a template control that nobody took over yet can be subclassed.
  if (!placeholder || owned == parent->ownedChildren_.end()) return false;
  // Replacing in place keeps the control's position in the z-order. The placeholder must live
  // until its state is taken and the handle rebound; erasing its owner entry then deletes it.
  std::replace(parent->children_.begin(), parent->children_.end(), placeholder, this);
  TakeOverState(*placeholder);
  WindowSystem::Get().Rebind(handle_, this);
  parent->ownedChildren_.erase(owned);
  // No WM_CREATE is sent here, so setup that must also work for subclassed controls belongs in
  // PreSubclassWindow.
  PreSubclassWindow();
  return true;
}

void CWnd::SetWindowText(std::wstring_view text) {
  text_ = text;
  if (native_) native_->SetTitle(text);
}

bool CWnd::ModifyStyle(DWORD remove, DWORD add) {
  // Removal comes first, so a bit named in both masks ends up set: style 0x5 with remove 0x4 and
  // add 0x6 gives 0x7.
  DWORD style = (style_ & ~remove) | add;
  if (style == style_) return false;
  style_ = style;
  return true;
}

bool CWnd::ModifyStyleEx(DWORD remove, DWORD add) {
  DWORD style = (exStyle_ & ~remove) | add;
  if (style == exStyle_) return false;
  exStyle_ = style;
  return true;
}

// Does nothing when the window's own bit already matches. The bit changes before WM_SHOWWINDOW, so
// the handler sees the new state, and the native window follows last.
void CWnd::SetShown(bool show) {
  if (show == ((style_ & WS_VISIBLE) != 0)) return;
  ModifyStyle(show ? 0 : WS_VISIBLE, show ? WS_VISIBLE : 0);
  SendMessage(WM_SHOWWINDOW, show ? 1 : 0, 0);
  if (native_) native_->SetVisible(show);
}

bool CWnd::ShowWindow(int command) {
  // Only this window's own bit counts here; hidden ancestors are not considered, unlike in
  // IsWindowVisible.
  bool wasVisible = (style_ & WS_VISIBLE) != 0;
  if (!IsWindow()) return wasVisible;
  if (command == SW_MINIMIZE && !native_) return wasVisible;  // children are never minimized
  SetShown(command != SW_HIDE);
  if (!native_ || !IsWindow()) return wasVisible;
  WindowSystem& system = WindowSystem::Get();
  switch (command) {
    case SW_MINIMIZE:
      system.SetMinimized(*this, true, true);
      break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
      system.SetMinimized(*this, false, true);
      [[fallthrough]];
    case SW_SHOW:
      system.BringToTop(*this);
      break;
    default:
      break;
  }
  return wasVisible;
}

bool CWnd::SetForegroundWindow() {
  if (!native_ || !IsWindowVisible()) return false;
  WindowSystem::Get().BringToTop(*this);
  native_->Activate();
  return true;
}

// Walks parents, not owners: a hidden owner does not make its owned window invisible here.
bool CWnd::IsWindowVisible() const {
  for (const CWnd* w = this; w; w = w->parent_)
    if (!w->IsWindow() || !(w->style_ & WS_VISIBLE)) return false;
  return true;
}

bool CWnd::EnableWindow(bool enable) {
  bool wasDisabled = !IsWindowEnabled();
  // The two flags are opposites, so "differs" means nothing to do: enabling an enabled window has
  // wasDisabled false and enable true, and returns without WM_ENABLE.
  if (!IsWindow() || wasDisabled != enable) return wasDisabled;
  ModifyStyle(enable ? WS_DISABLED : 0, enable ? 0 : WS_DISABLED);
  SendMessage(WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

// Adds up rectangles to the top-level window, whose rect_ is already in screen coordinates: a
// child at (10, 20) in a window at (100, 50) gives (110, 70).
CPoint CWnd::ClientOriginOnScreen() const {
  CPoint origin = rect_.TopLeft();
  if (parent_) {
    CPoint parentOrigin = parent_->ClientOriginOnScreen();
    origin.x += parentOrigin.x;
    origin.y += parentOrigin.y;
  }
  return origin;
}

void CWnd::GetWindowRect(CRect* rect) const {
  CPoint origin = ClientOriginOnScreen();
  *rect = {origin.x, origin.y, origin.x + rect_.Width(), origin.y + rect_.Height()};
}

void CWnd::GetClientRect(CRect* rect) const { *rect = {0, 0, rect_.Width(), rect_.Height()}; }

void CWnd::ScreenToClient(CPoint* point) const {
  CPoint origin = ClientOriginOnScreen();
  point->x -= origin.x;
  point->y -= origin.y;
}

void CWnd::ScreenToClient(CRect* rect) const {
  CPoint origin = ClientOriginOnScreen();
  rect->OffsetRect(-origin.x, -origin.y);
}

void CWnd::ClientToScreen(CPoint* point) const {
  CPoint origin = ClientOriginOnScreen();
  point->x += origin.x;
  point->y += origin.y;
}

void CWnd::ClientToScreen(CRect* rect) const {
  CPoint origin = ClientOriginOnScreen();
  rect->OffsetRect(origin.x, origin.y);
}

void CWnd::MoveWindow(int x, int y, int width, int height, bool repaint) {
  // SWP_NOZORDER is essential, as the null pointer would otherwise mean HWND_TOP and raise the
  // window.
  SetWindowPos(nullptr, x, y, width, height, SWP_NOZORDER | (repaint ? 0 : SWP_NOREDRAW));
}

void CWnd::MoveWindow(const CRect& rect, bool repaint) {
  MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

void CWnd::ApplyNativeBounds() {
  if (native_) native_->SetBounds(rect_);
}

bool CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return SetWindowPos(insertAfter ? insertAfter->GetSafeHwnd() : HWND_TOP, x, y, cx, cy, flags);
}

bool CWnd::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!IsWindow()) return false;
  CRect rect = rect_;
  if (!(flags & SWP_NOMOVE)) rect = {x, y, x + rect_.Width(), y + rect_.Height()};
  // Uses the position chosen above and clamps negative sizes to 0. From {10, 10, 110, 60}, a call
  // with x 30, y 40, cx 200, cy -5 first gives {30, 40, 130, 90}, then {30, 40, 230, 40}.
  if (!(flags & SWP_NOSIZE)) rect.right = rect.left + std::max(cx, 0), rect.bottom = rect.top + std::max(cy, 0);
  bool moved = !(rect.TopLeft() == rect_.TopLeft());
  bool sized = rect.Width() != rect_.Width() || rect.Height() != rect_.Height();
  // Stored and applied natively before the messages go out, so WM_MOVE and WM_SIZE handlers read
  // the new geometry.
  rect_ = rect;
  if (moved || sized) ApplyNativeBounds();
  if (moved) SendMessage(WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
  if (sized) SendMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(rect.Width(), rect.Height()));
  // The stacking among the children of a window never changes in this layer.
  if (!(flags & SWP_NOZORDER) && native_ && IsWindow()) WindowSystem::Get().Restack(*this, insertAfter);
  if ((flags & SWP_SHOWWINDOW) && IsWindow()) SetShown(true);
  if ((flags & SWP_HIDEWINDOW) && IsWindow()) SetShown(false);
  // False when one of the handlers destroyed the window on the way.
  return IsWindow();
}

bool CWnd::SetIcon(const Bitmap& icon, bool bigIcon) {
  if (!native_ || !icon.Valid() || icon.Width() <= 0 || icon.Height() <= 0) return false;
  (bigIcon ? bigIcon_ : smallIcon_) = icon.Clone();
  // Both images are passed on each time, so setting one size keeps the other.
  std::vector<const Bitmap*> icons;
  for (const auto& image : {smallIcon_.get(), bigIcon_.get()})
    if (image) icons.push_back(image);
  native_->SetIcons(icons);
  return true;
}

bool CWnd::SetIcon(std::wstring_view pngPath, bool bigIcon) {
  std::unique_ptr<Image> image = Image::FromFile(pngPath);
  if (!image || image->Empty()) return false;
  Bitmap bitmap(image->Width(), image->Height());
  {
    // The inner block ends the Graphics before the bitmap is read for the icon.
    Graphics graphics(bitmap);
    graphics.DrawImage(*image, {0, 0, static_cast<float>(image->Width()), static_cast<float>(image->Height())});
  }
  return SetIcon(bitmap, bigIcon);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow()) return 0;
  return WindowProc(message, wParam, lParam);
}

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return Platform::PostMessage(handle_, message, wParam, lParam);
}

// kHoverTimerId, the highest UINT_PTR value, belongs to the window system's hover timer and must
// not be used as an id.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
  if (!IsWindow()) return 0;
  WindowSystem::Get().SetTimer(handle_, id, elapseMs);
  return id;
}

bool CWnd::KillTimer(UINT_PTR id) { return IsWindow() && WindowSystem::Get().KillTimer(handle_, id); }

CWnd* CWnd::SetCapture() {
  // Read before the overwrite, since the window system holds a single capture handle.
  CWnd* previous = GetCapture();
  WindowSystem::Get().SetCapture(handle_);
  return previous;
}

bool CWnd::ReleaseCapture() {
  // Clears the capture whichever window holds it.
  WindowSystem::Get().SetCapture(0);
  return true;
}

CWnd* CWnd::GetCapture() {
  WindowSystem& system = WindowSystem::Get();
  return system.Lookup(system.Capture());
}

bool CWnd::TrackMouseEvent(DWORD flags, DWORD hoverMs) {
  return WindowSystem::Get().TrackMouse(*this, flags, hoverMs);
}

bool CWnd::UpdateLayeredWindow(const Bitmap& image, CPoint screen) {
  if (!native_ || !image.Valid()) return false;
  bool moved = !(screen == rect_.TopLeft());
  // The window takes the image's size, but only a changed position is announced: no WM_SIZE
  // follows.
  rect_ = {screen.x, screen.y, screen.x + image.Width(), screen.y + image.Height()};
  native_->SetLayeredImage(image, screen);
  if (moved) SendMessage(WM_MOVE, 0, MAKELPARAM(screen.x, screen.y));
  return true;
}

bool CWnd::SetInputRegion(std::optional<std::vector<CRect>> clientRects) {
  if (!native_) return false;
  native_->SetInputRegion(clientRects);
  return true;
}

int CWnd::MessageBox(std::wstring_view text, std::wstring_view caption, UINT type) {
  return Platform::MessageBox(this, text, caption, type);
}

bool CWnd::PreTranslateMessage(UINT, WPARAM, LPARAM) { return false; }

void* CWnd::NativeHandle() const { return native_ ? native_->Handle() : nullptr; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // DefWindowProc is virtual, so this reaches the control class's own default behaviour.
  return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (message) {
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are not part of it: 0xF012 masks to 0xF010, SC_MOVE.
      switch (wParam & 0xFFF0) {
        case SC_MOVE:
          // A move command on a top-level window: the display moves it with the
          // pointer where it can; otherwise the mouse router does.
          if (native_ && !native_->BeginMoveDrag()) WindowSystem::Get().StartFrameworkDrag(*this);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(SW_MINIMIZE);
          return 0;
        case SC_CLOSE:
          // Sent as a message rather than destroying directly, so a WindowProc override can handle
          // or refuse the close.
          SendMessage(WM_CLOSE, 0, 0);
          return 0;
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace Platform
