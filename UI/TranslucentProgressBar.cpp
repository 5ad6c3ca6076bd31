/*
 * Draws progress as a frame, then the part of the bar image that matches the position's share of
 * the range, then the window text. Either image may be missing, and its part is then left out.
 * Both are loaded through LoadSlot.
 */
#include "UI/TranslucentProgressBar.h"

#include <algorithm>

using namespace Platform;

// Both slots exist from the start because LoadSlot and Render index them without a check.
CTranslucentProgressBar::CTranslucentProgressBar() { images_.resize(2); }

bool CTranslucentProgressBar::LoadSlot(Slot slot, std::wstring_view path) {
  // The old image goes first, so a file that cannot be opened leaves the slot empty.
  ClearImage(slot);
  images_[slot] = LoadImageFromFile(path);
  return images_[slot] != nullptr;
}

bool CTranslucentProgressBar::SetFrameImage(std::wstring_view path) { return LoadSlot(kFrame, path); }
bool CTranslucentProgressBar::SetBarImage(std::wstring_view path) { return LoadSlot(kBar, path); }

LRESULT CTranslucentProgressBar::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONUP) {
    // The parent's command handler runs to its end before the default handling below, because the
    // message is sent, not posted.
    if (CWnd* parent = GetParent())
      parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID()), STN_CLICKED),
                          static_cast<LPARAM>(GetSafeHwnd()));
  }
  return CProgressCtrl::DefWindowProc(message, wParam, lParam);
}

void CTranslucentProgressBar::Render(Graphics& graphics) {
  int lower = 0, upper = 0;
  GetRange(lower, upper);
  // The share of the range covered; an empty range shows no bar.
  double fraction = upper != lower ? static_cast<double>(GetPos() - lower) / (upper - lower) : 0.0;
  // A position outside the range shows an empty or a full bar.
  fraction = std::clamp(fraction, 0.0, 1.0);
  RectF rect = TranslucentDetail::DrawingRect(*this);
  int width = static_cast<int>(rect.width), height = static_cast<int>(rect.height);
  const Image* frame = images_[kFrame].get();
  const Image* bar = images_[kBar].get();
  if (frame) graphics.DrawImage(*frame, rect.x, rect.y, {0, 0, width, height});
  if (bar) {
    if (frame) {
      // The bar sits centred across and a quarter of the spare height down,
      // where the frame's groove is.
      rect.x += static_cast<float>((frame->Width() - bar->Width()) / 2);
      rect.y += static_cast<float>((frame->Height() - bar->Height()) / 4);
    }
    // The share is taken of the control's width: at 200 pixels, with range 0 to 100 and position
    // 25, the leftmost 50 pixels of the bar image are copied.
    graphics.DrawImage(*bar, rect.x, rect.y, {0, 0, static_cast<int>(width * fraction), height});
  }
  std::wstring text = GetWindowText();
  if (!text.empty()) graphics.DrawString(text, font_, rect, format_, brush_);
}
