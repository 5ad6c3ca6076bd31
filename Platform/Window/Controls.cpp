/*
 * Keeps the state of buttons and progress controls by answering window messages. The header's
 * inline getters read the fields directly, while its setters send a message, so a change made
 * through them passes through the handlers here. Messages without a case go on to CWnd.
 */
#include "Platform/Window/Controls.h"

#include <algorithm>

namespace Platform {

LRESULT CButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:  // a button takes the second press of a double click as a press
      pushed_ = true;
      SetCapture();
      return 0;
    case WM_LBUTTONUP: {
      // The press is remembered, then the flag and the capture are dropped before the parent hears
      // of the click, so its handler runs with the button already released.
      bool wasPushed = pushed_;
      pushed_ = false;
      if (GetCapture() == this) ReleaseCapture();
      CRect client;
      GetClientRect(&client);
      if (wasPushed && client.PtInRect({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
        // Toggled before the parent is notified, so GetCheck in its handler gives the new state.
        if ((GetStyle() & 0xF) == BS_AUTOCHECKBOX) checked_ = !checked_;
        if (CWnd* parent = GetParent())
          parent->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID()), BN_CLICKED),
                              static_cast<LPARAM>(GetSafeHwnd()));
      }
      return 0;
    }
    case WM_ENABLE:
      if (!wParam) pushed_ = false;
      return 0;
    case BM_GETCHECK:
      return GetCheck();
    case BM_SETCHECK:
      checked_ = wParam == BST_CHECKED;
      return 0;
    case BM_GETSTATE:
      return GetState();
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

LRESULT CProgressCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      LRESULT previous = MAKELPARAM(lower_, upper_);
      if (message == PBM_SETRANGE) {
        // Each half is sign-extended: 0xFFF6 becomes -10.
        lower_ = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
        upper_ = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)));
      } else {
        lower_ = static_cast<int>(wParam);
        upper_ = static_cast<int>(lParam);
      }
      // The bounds may come reversed, and std::clamp needs the lower one first. Narrowing 0..100
      // to 0..50 moves a position of 80 to 50.
      position_ = std::clamp(position_, std::min(lower_, upper_), std::max(lower_, upper_));
      return previous;
    }
    case PBM_GETRANGE:
      return wParam ? lower_ : upper_;
    case PBM_SETPOS: {
      int previous = position_;
      position_ = std::clamp(static_cast<int>(wParam), std::min(lower_, upper_), std::max(lower_, upper_));
      return previous;
    }
    case PBM_GETPOS:
      return position_;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

}  // namespace Platform
