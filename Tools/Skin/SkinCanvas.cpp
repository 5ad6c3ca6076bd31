/*
 * Draws shapes and text on one in-memory ARGB image through a single cairo context, then writes
 * that image as PNG. The rounded shapes share RoundedPath, which only leaves a path in the
 * context; the calling method fills, strokes or clips with it, and that uses the path up. The
 * context carries its settings from call to call, so drawing methods set their colour before
 * painting, and a clip stays in force until ResetClip.
 */
#include "Tools/Skin/SkinCanvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace Skin {

// Replaces the alpha instead of scaling it, and rounds to the nearest step: 0.55 gives 140.75, cut
// to 140 (0x8C).
Rgba Rgba::WithAlpha(double alpha) const {
  const uint32_t a8 = static_cast<uint32_t>(std::clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
  return {(argb & 0x00FFFFFFu) | (a8 << 24)};
}

// Blends alpha like the colour channels, on straight values: 0x00 towards 0xFF at 0.18 is 45.9,
// stored as 46. Keep t within 0 to 1, since an out-of-range channel would spill into its
// neighbours' bits.
Rgba Rgba::Mixed(Rgba other, double t) const {
  auto mix = [&](int shift) {
    const double from = (argb >> shift) & 0xFF, to = (other.argb >> shift) & 0xFF;
    return static_cast<uint32_t>(std::lround(from + (to - from) * t)) << shift;
  };
  return {mix(24) | mix(16) | mix(8) | mix(0)};
}

namespace {
void Source(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r(), c.g(), c.b(), c.a()); }
}  // namespace

CCanvas::CCanvas(int width, int height)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)) {
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_BEST);
}

CCanvas::~CCanvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

void CCanvas::RoundedPath(const Box& b, double radius) {
  // Caps the radius at half the shorter side so that the corner arcs cannot overlap: a 280 x 18
  // box gets at most 9, which makes its ends semicircles.
  const double r = std::min({radius, b.w / 2, b.h / 2});
  // Without a new sub-path, the first arc would be joined by a line to the point where an earlier
  // outline ended; Glow puts two outlines in one path.
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, b.x + b.w - r, b.y + r, r, -M_PI / 2, 0);
  cairo_arc(cr_, b.x + b.w - r, b.y + b.h - r, r, 0, M_PI / 2);
  cairo_arc(cr_, b.x + r, b.y + b.h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr_, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr_);
}

void CCanvas::FillRounded(const Box& box, double radius, Rgba color) {
  RoundedPath(box, radius);
  Source(cr_, color);
  cairo_fill(cr_);
}

void CCanvas::FillRoundedGradient(const Box& box, double radius, Rgba top, Rgba bottom) {
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, box.y, 0, box.y + box.h);
  cairo_pattern_add_color_stop_rgba(gradient, 0, top.r(), top.g(), top.b(), top.a());
  cairo_pattern_add_color_stop_rgba(gradient, 1, bottom.r(), bottom.g(), bottom.b(), bottom.a());
  RoundedPath(box, radius);
  cairo_set_source(cr_, gradient);
  cairo_fill(cr_);
  // The context holds its own reference to the pattern, so this releases only ours.
  cairo_pattern_destroy(gradient);
}

void CCanvas::StrokeRounded(const Box& box, double radius, double width, Rgba color) {
  // A stroke straddles its path, so moving the path in by half the width keeps the outer edge on
  // the box.
  RoundedPath(box.Inset(width / 2), radius);
  Source(cr_, color);
  cairo_set_line_width(cr_, width);
  cairo_stroke(cr_);
}

// Concentric rounded outlines whose alpha falls off with the square of the
// distance: a cheap blur that looks soft at the sizes a skin uses.
void CCanvas::Glow(const Box& box, double radius, double spread, Rgba color) {
  const int steps = std::max(1, static_cast<int>(spread));
  // With spread 28, the ring at i = 14 has a quarter of the colour's alpha and the outermost has
  // none.
  for (int i = steps; i >= 1; --i) {
    const double t = static_cast<double>(i) / steps;
    const double falloff = (1 - t) * (1 - t);
    const Box ring{box.x - i, box.y - i, box.w + 2.0 * i, box.h + 2.0 * i};
    RoundedPath(ring, radius + i);
    // The second outline is one pixel further in; even-odd filling paints just the band between
    // them, so alpha does not build up and the box's inside stays untouched.
    RoundedPath({ring.x + 1, ring.y + 1, ring.w - 2, ring.h - 2}, radius + i - 1);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    Source(cr_, color.WithAlpha(color.a() * falloff));
    cairo_fill(cr_);
  }
  // The fill rule persists in the context, so the default is restored for later fills.
  cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
}

void CCanvas::Line(double x0, double y0, double x1, double y1, double width, Rgba color) {
  cairo_move_to(cr_, x0, y0);
  cairo_line_to(cr_, x1, y1);
  cairo_set_line_width(cr_, width);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  Source(cr_, color);
  cairo_stroke(cr_);
}

void CCanvas::FillCircle(double cx, double cy, double r, Rgba color) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
  Source(cr_, color);
  cairo_fill(cr_);
}

void CCanvas::StrokeCircle(double cx, double cy, double r, double width, Rgba color) {
  cairo_new_sub_path(cr_);
  cairo_arc(cr_, cx, cy, r, 0, 2 * M_PI);
  cairo_set_line_width(cr_, width);
  Source(cr_, color);
  cairo_stroke(cr_);
}

void CCanvas::Text(const std::string& utf8, const Box& box, const TextStyle& style) {
  PangoLayout* layout = pango_cairo_create_layout(cr_);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // An absolute size is in pixels, independent of the font resolution.
  pango_font_description_set_absolute_size(font, style.sizePx * PANGO_SCALE);
  pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  if (style.letterSpacingPx > 0) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(style.letterSpacingPx * PANGO_SCALE)));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  pango_layout_set_text(layout, utf8.c_str(), -1);
  PangoRectangle ink, logical;
  // Text is neither wrapped nor clipped to the box: centred text that is too wide spills over both
  // sides.
  pango_layout_get_pixel_extents(layout, &ink, &logical);
  double x = box.x;
  if (style.align == Align::Center) x = box.x + (box.w - logical.width) / 2;
  if (style.align == Align::Right) x = box.x + box.w - logical.width;
  // Centred on the ink, not the line box: CJK and Latin lines then sit alike.
  const double y = box.y + (box.h - ink.height) / 2 - ink.y;
  if (style.shadow) {
    cairo_move_to(cr_, std::round(x), std::round(y) + 1);
    Source(cr_, Rgba{0x99000000});
    pango_cairo_show_layout(cr_, layout);
  }
  cairo_move_to(cr_, std::round(x), std::round(y));
  Source(cr_, style.color);
  pango_cairo_show_layout(cr_, layout);
  g_object_unref(layout);
}

void CCanvas::ClipRounded(const Box& box, double radius) {
  // A clip intersects the one already set, so a second call can only narrow the area.
  RoundedPath(box, radius);
  cairo_clip(cr_);
}

void CCanvas::ResetClip() { cairo_reset_clip(cr_); }

bool CCanvas::SavePng(const std::string& path) const {
  cairo_surface_flush(surface_);
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace Skin
