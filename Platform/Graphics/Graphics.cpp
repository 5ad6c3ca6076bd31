/*
 * Decodes PNG images, keeps pixel buffers and draws images, shapes and text into them, with cairo
 * doing the raster work and pango the text. Images and bitmaps each own one cairo surface, and a
 * Graphics owns a context bound to a bitmap's surface. A null handle marks something that could
 * not be created, and the drawing and pixel methods test for it instead of reporting errors.
 * Drawing may be pending inside cairo, so direct pixel access flushes first and must be followed
 * by MarkDirty after writing. The drawing methods wrap their changes to clip, transform and source
 * in save and restore, so no call affects the next.
 */
#include "Platform/Graphics/Graphics.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/System/File.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"

namespace Platform {
namespace {

cairo_surface_t* AsSurface(void* p) { return static_cast<cairo_surface_t*>(p); }
cairo_t* AsCairo(void* p) { return static_cast<cairo_t*>(p); }

// Position in the encoded bytes between callbacks. offset never exceeds size, which keeps the
// unsigned subtraction in ReadFromMemory from wrapping.
struct ReadCursor {
  const uint8_t* data;
  size_t size;
  size_t offset;
};

cairo_status_t ReadFromMemory(void* closure, unsigned char* out, unsigned int length) {
  auto* cursor = static_cast<ReadCursor*>(closure);
  // cairo expects exactly `length` bytes or an error, so truncated data fails here rather than
  // giving a partial read.
  if (cursor->size - cursor->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(out, cursor->data + cursor->offset, length);
  cursor->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// cairo delivers the encoded file in several pieces, so each call appends to what is already
// there.
cairo_status_t AppendToVector(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Brushes hold straight (not premultiplied) ARGB, as colours are written.
void SetSourceArgb(cairo_t* cr, uint32_t argb) {
  // cairo takes straight components from 0 to 1 and premultiplies them itself. For example,
  // 0x80FF0000 becomes red 1.0, green and blue 0, alpha 128/255, about 0.5.
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

// Families the skins are designed with that Linux systems do not ship: the
// CJK ones get a CJK face ahead of fontconfig's general default, so that
// Chinese labels keep a consistent sans-serif face.
std::string FamilyList(std::wstring_view family) {
  // A name that cannot be converted is treated like an empty one and ends up as plain
  // "sans-serif".
  std::string name = WideToUtf8(family).value_or("");
  static const char* const kCjkSans[] = {"黑体", "SimHei", "微软雅黑", "Microsoft YaHei", "宋体", "SimSun"};
  // The match is exact and case-sensitive: "SimHei" gets the CJK face, while "simhei" becomes
  // "simhei,sans-serif".
  for (const char* cjk : kCjkSans)
    if (name == cjk) return name + ",WenQuanYi Zen Hei,sans-serif";
  return name.empty() ? "sans-serif" : name + ",sans-serif";
}

// The bitmaps stand for a 96 DPI screen, where a point is 96/72 pixels.
constexpr float kPixelsPerPoint = 96.0f / 72.0f;

}  // namespace

// ---- Image ----

Image::~Image() {
  if (surface_) cairo_surface_destroy(AsSurface(surface_));
}

std::unique_ptr<Image> Image::FromMemory(const uint8_t* data, size_t size) {
  std::unique_ptr<Image> image(new Image());
  if (!data || size == 0) return image;
  ReadCursor cursor{data, size, 0};
  // The cursor can live on the stack because the decoder reads everything it needs before this
  // call returns.
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadFromMemory, &cursor);
  // cairo reports failure through an error surface, not a null pointer, so the status must be
  // checked and the surface still released. The image then keeps its 0 x 0 size.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return image;
  }
  image->surface_ = surface;
  image->width_ = cairo_image_surface_get_width(surface);
  image->height_ = cairo_image_surface_get_height(surface);
  return image;
}

std::unique_ptr<Image> Image::FromFile(std::wstring_view path) {
  std::optional<std::string> narrow = WideToAnsi(path);
  if (!narrow) return nullptr;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(*narrow, bytes)) return nullptr;
  return FromMemory(bytes.data(), bytes.size());
}

// ---- Bitmap ----

Bitmap::Bitmap(int width, int height) {
  // Members are assigned only once everything has succeeded, so a rejected size or failed
  // allocation leaves a null surface with width and height 0.
  if (width < 0 || height < 0) return;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  // cairo hands out zeroed memory, but the kit's contract is "cleared", so say it.
  cairo_surface_flush(surface);
  if (unsigned char* data = cairo_image_surface_get_data(surface))  // null for 0 x 0
    std::memset(data, 0, static_cast<size_t>(cairo_image_surface_get_stride(surface)) * height);
  cairo_surface_mark_dirty(surface);
  surface_ = surface;
  width_ = width;
  height_ = height;
}

std::unique_ptr<Bitmap> Bitmap::Clone() const {
  auto copy = std::make_unique<Bitmap>(width_, height_);
  if (copy->Valid() && height_ > 0) {
    // Both surfaces have the same format and width, hence the same stride, so the rows can be
    // copied as one block, padding included.
    std::memcpy(copy->MutableData(), Data(), static_cast<size_t>(Stride()) * height_);
    copy->MarkDirty();
  }
  return copy;
}

Bitmap::~Bitmap() {
  if (surface_) cairo_surface_destroy(AsSurface(surface_));
}

int Bitmap::Stride() const { return surface_ ? cairo_image_surface_get_stride(AsSurface(surface_)) : 0; }

const uint8_t* Bitmap::Data() const {
  if (!surface_) return nullptr;
  // Finishes any drawing cairo still holds back, so that the bytes read are current.
  cairo_surface_flush(AsSurface(surface_));
  return cairo_image_surface_get_data(AsSurface(surface_));
}

uint8_t* Bitmap::MutableData() {
  if (!surface_) return nullptr;
  cairo_surface_flush(AsSurface(surface_));
  return cairo_image_surface_get_data(AsSurface(surface_));
}

void Bitmap::MarkDirty() {
  if (surface_) cairo_surface_mark_dirty(AsSurface(surface_));
}

uint32_t Bitmap::Pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  uint32_t value;
  // Rows are Stride() bytes apart and pixels 4 bytes wide: with a stride of 40, pixel (3, 2)
  // starts at byte 92. Copying the word avoids alignment and aliasing trouble and reads it in
  // native byte order, as cairo stores it.
  std::memcpy(&value, Data() + static_cast<size_t>(y) * Stride() + static_cast<size_t>(x) * 4, 4);
  return value;
}

bool Bitmap::SavePng(std::string_view path) const {
  if (!surface_ || width_ == 0 || height_ == 0) return false;
  cairo_status_t status =
      cairo_surface_write_to_png(AsSurface(surface_), ToNativePath(path).c_str());
  return status == CAIRO_STATUS_SUCCESS;
}

std::vector<uint8_t> Bitmap::EncodePng() const {
  std::vector<uint8_t> out;
  if (!surface_ || width_ == 0 || height_ == 0) return out;
  // A failure midway may leave part of a file in the vector, so it is cleared; an empty result
  // means nothing was encoded.
  if (cairo_surface_write_to_png_stream(AsSurface(surface_), AppendToVector, &out) !=
      CAIRO_STATUS_SUCCESS)
    out.clear();
  return out;
}

// ---- Font ----

Font::Font(std::wstring_view family, float size, int style, Unit unit) : style_(style) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, FamilyList(family).c_str());
  pango_font_description_set_weight(description, (style & FontStyleBold) ? PANGO_WEIGHT_BOLD
                                                                          : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description, (style & FontStyleItalic) ? PANGO_STYLE_ITALIC
                                                                           : PANGO_STYLE_NORMAL);
  pixels_ = unit == Unit::Point ? size * kPixelsPerPoint : size;
  // An absolute size is in device units, so pango does not apply a screen resolution on top of the
  // conversion above. A 10 point font gives 13.33 pixels, passed as about 13653 pango units.
  pango_font_description_set_absolute_size(description, pixels_ * PANGO_SCALE);
  description_ = description;
}

Font::~Font() { pango_font_description_free(static_cast<PangoFontDescription*>(description_)); }

// ---- Graphics ----

Graphics::Graphics(Bitmap& target) {
  if (target.Valid()) cr_ = cairo_create(AsSurface(target.NativeSurface()));
}

Graphics::~Graphics() {
  if (!cr_) return;
  // The target is borrowed from the context, so after cairo_destroy only the bitmap's own
  // reference keeps it alive for the flush. The bitmap must therefore outlive this object.
  cairo_surface_t* target = cairo_get_target(AsCairo(cr_));
  cairo_destroy(AsCairo(cr_));
  cairo_surface_flush(target);
}

void Graphics::DrawImage(const Image& image, const RectF& dest) {
  // Empty images would divide by zero below, and a zero scale would put the context into an error
  // state that later calls cannot leave.
  if (!cr_ || image.Empty() || dest.width <= 0 || dest.height <= 0) return;
  cairo_t* cr = AsCairo(cr_);
  cairo_save(cr);
  // The clip is set before the transform, in bitmap coordinates. Without it, the padded source
  // would paint its edge colours over the whole bitmap.
  cairo_rectangle(cr, dest.x, dest.y, dest.width, dest.height);
  cairo_clip(cr);
  cairo_translate(cr, dest.x, dest.y);
  // Translating first keeps the offset unscaled. A 100 pixel wide image drawn 200 wide gets a
  // factor of 2.
  cairo_scale(cr, dest.width / image.Width(), dest.height / image.Height());
  cairo_set_source_surface(cr, AsSurface(image.NativeSurface()), 0, 0);
  // Padding keeps stretched edges solid instead of fading them into the border.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Graphics::DrawImage(const Image& image, float x, float y, const RectI& source) {
  if (!cr_ || image.Empty()) return;
  // Only the part of the source that lies inside the image is copied.
  int sx = std::max(source.x, 0), sy = std::max(source.y, 0);
  int right = std::min(source.x + source.width, image.Width());
  int bottom = std::min(source.y + source.height, image.Height());
  if (right <= sx || bottom <= sy) return;
  cairo_t* cr = AsCairo(cr_);
  cairo_save(cr);
  // What is cut off at the left or top shifts the destination by the same amount. With source.x =
  // -5, width 20, x = 10 and a 16 pixel wide image, columns 0 to 14 land at 15.
  float dx = x + static_cast<float>(sx - source.x), dy = y + static_cast<float>(sy - source.y);
  cairo_rectangle(cr, dx, dy, right - sx, bottom - sy);
  cairo_clip(cr);
  // The image origin is placed so that source pixel (sx, sy) falls on (dx, dy): for sx = 8 and dx
  // = 100 it sits at 92.
  cairo_set_source_surface(cr, AsSurface(image.NativeSurface()), dx - sx, dy - sy);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
}

void Graphics::FillRectangle(const SolidBrush& brush, const RectF& rect) {
  if (!cr_) return;
  cairo_t* cr = AsCairo(cr_);
  cairo_save(cr);
  cairo_set_antialias(cr, smoothing_ ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  SetSourceArgb(cr, brush.Color());
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Graphics::FillEllipse(const SolidBrush& brush, const RectF& rect) {
  if (!cr_ || rect.width <= 0 || rect.height <= 0) return;
  cairo_t* cr = AsCairo(cr_);
  cairo_save(cr);
  cairo_set_antialias(cr, smoothing_ ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  SetSourceArgb(cr, brush.Color());
  // A unit circle is stretched to fit: the rectangle (10, 20, 40, 30) gives centre (30, 35) and
  // radii 20 and 15.
  cairo_translate(cr, rect.x + rect.width / 2, rect.y + rect.height / 2);
  cairo_scale(cr, rect.width / 2, rect.height / 2);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Graphics::DrawString(std::wstring_view text, const Font& font, const RectF& layout,
                          const StringFormat& format, const SolidBrush& brush) {
  if (!cr_ || text.empty() || layout.width <= 0 || layout.height <= 0) return;
  std::optional<std::string> utf8 = WideToUtf8(text);
  if (!utf8) return;
  cairo_t* cr = AsCairo(cr_);
  PangoLayout* pl = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(pl,
                                    static_cast<PangoFontDescription*>(font.NativeDescription()));
  pango_layout_set_text(pl, utf8->c_str(), static_cast<int>(utf8->size()));
  pango_layout_set_width(pl, static_cast<int>(layout.width * PANGO_SCALE));
  // Breaks between words where possible, and inside a word that is too long for a line by itself.
  pango_layout_set_wrap(pl, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(pl, format.alignment == StringAlignment::Center ? PANGO_ALIGN_CENTER
                                 : format.alignment == StringAlignment::Far  ? PANGO_ALIGN_RIGHT
                                                                             : PANGO_ALIGN_LEFT);
  // Underline and strikeout are not part of a pango font description, so they are applied as
  // attributes over the whole text.
  if (font.Style() & (FontStyleUnderline | FontStyleStrikeout)) {
    PangoAttrList* attributes = pango_attr_list_new();
    if (font.Style() & FontStyleUnderline)
      pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.Style() & FontStyleStrikeout)
      pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(pl, attributes);
    // The layout holds its own reference to the list, so the local one is dropped.
    pango_attr_list_unref(attributes);
  }
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(pl, &textWidth, &textHeight);
  float offsetY = 0;
  // In a layout 50 high, text 20 high starts at 15 when centred and 30 when far. Text taller than
  // the layout gets a negative offset, so its top is clipped.
  if (format.lineAlignment == StringAlignment::Center)
    offsetY = (layout.height - static_cast<float>(textHeight)) / 2;
  else if (format.lineAlignment == StringAlignment::Far)
    offsetY = layout.height - static_cast<float>(textHeight);

  cairo_save(cr);
  cairo_rectangle(cr, layout.x, layout.y, layout.width, layout.height);
  cairo_clip(cr);
  SetSourceArgb(cr, brush.Color());
  cairo_move_to(cr, layout.x, layout.y + offsetY);
  pango_cairo_show_layout(cr, pl);
  cairo_restore(cr);
  g_object_unref(pl);
}

}  // namespace Platform
