#pragma once
// The skin painter's drawing surface: one ARGB cairo image, the few shapes a
// skin is made of (rounded panels, gradients, glows, strokes, text through
// pango) and saving as PNG. One owner, one thread; the cairo surface and
// context are released with the object.
#include <cstdint>
#include <string>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace Skin {

// A colour as 0xAARRGGBB (straight, not premultiplied alpha).
struct Rgba {
  uint32_t argb;
  double a() const { return ((argb >> 24) & 0xFF) / 255.0; }
  double r() const { return ((argb >> 16) & 0xFF) / 255.0; }
  double g() const { return ((argb >> 8) & 0xFF) / 255.0; }
  double b() const { return (argb & 0xFF) / 255.0; }
  Rgba WithAlpha(double alpha) const;
  Rgba Mixed(Rgba other, double t) const;  // t 0 = this, 1 = other
};

struct Box {
  double x, y, w, h;
  Box Inset(double d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
};

enum class Align { Left, Center, Right };

struct TextStyle {
  double sizePx = 12;
  bool bold = false;
  Rgba color{0xFFFFFFFF};
  Align align = Align::Center;
  double letterSpacingPx = 0;
  bool shadow = false;  // a one-pixel dark shadow under light text on busy ground
};

class CCanvas {
 public:
  CCanvas(int width, int height);
  ~CCanvas();
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  Box Whole() const { return {0, 0, static_cast<double>(width_), static_cast<double>(height_)}; }
  cairo_t* Context() const { return cr_; }

  void FillRounded(const Box& box, double radius, Rgba color);
  // A vertical gradient from `top` to `bottom` inside the rounded box.
  void FillRoundedGradient(const Box& box, double radius, Rgba top, Rgba bottom);
  void StrokeRounded(const Box& box, double radius, double width, Rgba color);
  // A soft shadow or glow around a rounded box: `spread` pixels wide, from
  // `color` at the box's edge to transparent.
  void Glow(const Box& box, double radius, double spread, Rgba color);
  void Line(double x0, double y0, double x1, double y1, double width, Rgba color);
  void FillCircle(double cx, double cy, double r, Rgba color);
  void StrokeCircle(double cx, double cy, double r, double width, Rgba color);
  // UTF-8 text, vertically centred in `box`, aligned as the style says.
  void Text(const std::string& utf8, const Box& box, const TextStyle& style);

  // Later drawing stays inside the rounded box until ResetClip.
  void ClipRounded(const Box& box, double radius);
  void ResetClip();

  bool SavePng(const std::string& path) const;

 private:
  void RoundedPath(const Box& box, double radius);
  int width_, height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

}  // namespace Skin
