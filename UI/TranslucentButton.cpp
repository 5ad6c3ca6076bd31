#include "UI/TranslucentButton.h"

using namespace Platform;

namespace {
std::wstring& ClickSound() {
  static std::wstring path;
  return path;
}
// Hover shows at once: the desktop's hover time would make the highlight lag.
constexpr DWORD kHoverTimeMs = 1;
}  // namespace

void SetButtonClickSound(std::wstring path) { ClickSound() = std::move(path); }

CTranslucentButton::CTranslucentButton() { images_.resize(5); }

void CTranslucentButton::PreSubclassWindow() {
  font_ = std::make_unique<Font>(L"黑体", 10.0f, FontStyleBold, Unit::Point);
}

bool CTranslucentButton::SetImages(const SButtonImages& images) {
  ClearImages();
  current_ = nullptr;
  if (images.normal.empty()) return false;
  const std::wstring* paths[] = {&images.normal, &images.disabled, &images.highlight, &images.pressed,
                                 &images.checked};
  for (size_t slot = 0; slot < images_.size(); ++slot) SetImageLater(slot, *paths[slot]);
  if (!ImageAt(kNormal)) return false;
  current_ = images_[kNormal].get();
  TranslucentDetail::SizeToImage(*this, *current_);
  return true;
}

int CTranslucentButton::ChooseSlot() const {
  if (GetStyle() & BS_PUSHLIKE) {
    if (GetCheck() == static_cast<int>(BST_CHECKED)) return kChecked;
    return hovered_ ? kHighlight : kNormal;
  }
  if (!IsWindowEnabled()) return kDisabled;
  if (pressed_) return kPressed;
  return hovered_ ? kHighlight : kNormal;
}

void CTranslucentButton::Render(Graphics& graphics) {
  // The button's own visibility: the dialog composes its first image before
  // it is shown itself.
  if (!(GetStyle() & WS_VISIBLE)) return;
  current_ = ImageAt(static_cast<size_t>(ChooseSlot()));
  if (!current_) return;
  RectF rect = TranslucentDetail::DrawingRect(*this);
  graphics.DrawImage(*current_, rect);
  std::wstring text = GetWindowText();
  if (!text.empty() && font_) graphics.DrawString(text, *font_, rect, format_, brush_);
}

LRESULT CTranslucentButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE:
      if (!tracking_) tracking_ = TrackMouseEvent(TME_LEAVE | TME_HOVER, kHoverTimeMs);
      return CButton::WindowProc(message, wParam, lParam);
    case WM_MOUSEHOVER:
      if (!hovered_) {
        TranslucentDetail::RequestUpdate(*this);
        if (onHover_) onHover_();
      }
      hovered_ = true;
      return 0;
    case WM_MOUSELEAVE:
      hovered_ = false;
      tracking_ = false;
      TranslucentDetail::RequestUpdate(*this);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!ClickSound().empty()) PlaySoundFile(ClickSound());
      pressed_ = true;
      LRESULT result = CButton::WindowProc(message, wParam, lParam);
      TranslucentDetail::RequestUpdate(*this);
      return result;
    }
    case WM_LBUTTONUP: {
      pressed_ = false;
      // Default processing sends the click to the parent, whose handler runs
      // before the look is updated.
      LRESULT result = CButton::WindowProc(message, wParam, lParam);
      TranslucentDetail::RequestUpdate(*this);
      return result;
    }
    case WM_LBUTTONDBLCLK:
      // Swallowed: the second press of a double click neither presses nor
      // clicks, so a double click is one click.
      return 0;
    case WM_ENABLE: {
      LRESULT result = CButton::WindowProc(message, wParam, lParam);
      TranslucentDetail::RequestUpdate(*this);
      return result;
    }
    default:
      return CButton::WindowProc(message, wParam, lParam);
  }
}
