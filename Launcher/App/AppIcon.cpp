/*
 * Draws the icon as a stack of filled shapes on a 256-unit grid scaled to the requested pixel
 * size. Each later shape covers part of an earlier one, so the drawing order is part of the
 * picture.
 */
#include "Launcher/App/AppIcon.h"

using namespace Platform;

namespace {

// A rounded rectangle from the graphics layer's rectangles and ellipses.
void FillRounded(Graphics& g, const SolidBrush& brush, RectF r, float radius) {
  const float d = 2 * radius;
  // Two crossing bars leave only the corners open, and four circles fill them. At radius 42 on a
  // width of 228 the circles are 84 across and start at 0 and 144.
  g.FillRectangle(brush, {r.x + radius, r.y, r.width - d, r.height});
  g.FillRectangle(brush, {r.x, r.y + radius, r.width, r.height - d});
  for (float x : {r.x, r.x + r.width - d})
    for (float y : {r.y, r.y + r.height - d}) g.FillEllipse(brush, {x, y, d, d});
}

}  // namespace

std::unique_ptr<Bitmap> PaintAppIcon(int size) {
  auto icon = std::make_unique<Bitmap>(size, size);
  // A failed bitmap is returned undrawn, not as nullptr, so callers test Valid().
  if (!icon->Valid()) return icon;
  const float s = static_cast<float>(size) / 256.0f;  // the desktop icon's 256-unit grid
  Graphics g(*icon);
  g.SetSmoothing(true);
  FillRounded(g, SolidBrush(0xFF3C5A7A), {14 * s, 14 * s, 228 * s, 228 * s}, 42 * s);
  // Three units further in with a radius three smaller, which leaves an even rim of the first
  // colour.
  FillRounded(g, SolidBrush(0xFF1D2A39), {17 * s, 17 * s, 222 * s, 222 * s}, 39 * s);
  Font font(L"Sans", 150 * s, FontStyleBold, Unit::Pixel);
  g.DrawString(L"V", font, {0, 20 * s, 256 * s, 160 * s}, {StringAlignment::Center, StringAlignment::Center},
               SolidBrush(0xFFF2A457));
  FillRounded(g, SolidBrush(0xFF0C1117), {52 * s, 186 * s, 152 * s, 22 * s}, 11 * s);
  FillRounded(g, SolidBrush(0xFF4A9FE3), {56 * s, 190 * s, 116 * s, 14 * s}, 7 * s);
  return icon;
}
