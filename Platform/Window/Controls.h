#pragma once
// The standard controls of the window layer, with the classic behaviour the
// launcher's controls build on: a push button that captures the mouse when
// pressed and notifies its parent (WM_COMMAND / BN_CLICKED) when released
// over itself, a static control that lets the mouse through, and a progress
// control that keeps a range and a position. They draw nothing themselves.
// GUI thread only, like every window.
#include "Platform/Window/Wnd.h"

namespace Platform {

class CButton : public CWnd {
 public:
  int GetCheck() const { return checked_ ? static_cast<int>(BST_CHECKED) : 0; }
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0); }
  // BST_CHECKED and BST_PUSHED bits.
  LRESULT GetState() const { return (checked_ ? 1 : 0) | (pushed_ ? BST_PUSHED : 0); }

  bool WantsDoubleClicks() const override { return true; }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool checked_ = false;
  bool pushed_ = false;
};

class CStatic : public CWnd {
 public:
  // Static controls are transparent to the mouse unless they ask for clicks.
  bool IsHitTransparent() const override { return (GetStyle() & SS_NOTIFY) == 0; }
};

class CProgressCtrl : public CWnd {
 public:
  void SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
  void SetRange32(int lower, int upper) {
    SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper);
  }
  void GetRange(int& lower, int& upper) const { lower = lower_, upper = upper_; }
  int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0)); }
  int GetPos() const { return position_; }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  int lower_ = 0;
  int upper_ = 100;
  int position_ = 0;
};

}  // namespace Platform
