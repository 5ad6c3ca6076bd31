#pragma once
// A text label drawn into the dialog's image: top-aligned, left or (with
// SS_RIGHT) right. It is drawn even when hidden; the owner empties its text
// to make it disappear. GUI thread only.
#include <memory>
#include <string_view>

#include "Platform/Window/Controls.h"
#include "UI/TranslucentWnd.h"

class CTranslucentStatic : public Platform::CStatic, public CTranslucentWnd {
 public:
  void SetTextColor(uint32_t argb) { brush_.SetColor(argb); }
  void SetTextFont(std::wstring_view family, float size, int style, Platform::Unit unit);
  void Render(Platform::Graphics& graphics) override;

 protected:
  void PreSubclassWindow() override;

 private:
  std::unique_ptr<Platform::Font> font_;
  Platform::SolidBrush brush_{0xFFF2A457};
};
