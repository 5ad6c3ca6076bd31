#pragma once
// A progress bar drawn from a frame image and a bar image: the frame copied
// unscaled at the control's corner, the bar revealed from its left edge as
// the position grows, the text centred over them. GUI thread only.
#include <memory>
#include <string_view>

#include "Platform/Window/Controls.h"
#include "UI/TranslucentWnd.h"

class CTranslucentProgressBar : public Platform::CProgressCtrl, public CTranslucentWnd {
 public:
  enum Slot { kFrame = 0, kBar = 1 };

  CTranslucentProgressBar();

  bool SetFrameImage(std::wstring_view path);
  bool SetBarImage(std::wstring_view path);
  void Render(Platform::Graphics& graphics) override;

 protected:
  // A click on the bar is told to the parent (WM_COMMAND, STN_CLICKED), as a
  // notifying static control tells it, so that a dialog can give the bar a
  // command.
  Platform::LRESULT DefWindowProc(Platform::UINT message, Platform::WPARAM wParam,
                                  Platform::LPARAM lParam) override;

 private:
  bool LoadSlot(Slot slot, std::wstring_view path);

  Platform::Font font_{L"Arial", 12.0f, Platform::FontStyleRegular, Platform::Unit::Point};
  Platform::SolidBrush brush_{0xFF000000};
  Platform::StringFormat format_{Platform::StringAlignment::Center, Platform::StringAlignment::Center};
};
