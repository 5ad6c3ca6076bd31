/*
 * Draws the window text into the dialog's bitmap, using a font that subclassing sets and
 * SetTextFont replaces.
 */
#include "UI/TranslucentStatic.h"

using namespace Platform;

void CTranslucentStatic::PreSubclassWindow() {
  // This overwrites any earlier font, so SetTextFont has to come after subclassing.
  font_ = std::make_unique<Font>(L"黑体", 8.0f, FontStyleRegular, Unit::Point);
}

void CTranslucentStatic::SetTextFont(std::wstring_view family, float size, int style, Unit unit) {
  font_ = std::make_unique<Font>(family, size, style, unit);
}

void CTranslucentStatic::Render(Graphics& graphics) {
  std::wstring text = GetWindowText();
  if (text.empty() || !font_) return;
  StringFormat format;
  // The low five style bits hold one type value, so they are compared whole.
  format.alignment = (GetStyle() & 0x1F) == SS_RIGHT ? StringAlignment::Far : StringAlignment::Near;
  format.lineAlignment = StringAlignment::Near;
  graphics.DrawString(text, *font_, TranslucentDetail::DrawingRect(*this), format, brush_);
}
