#pragma once
// Raster graphics for the widget kit: decoded images, a 32-bit premultiplied
// ARGB bitmap, and drawing of images and text onto it.
//
// The vocabulary follows the one the kit was designed with (images, fonts by
// family/size/style/unit, solid brushes, string formats, graphics bound to a
// bitmap), backed by cairo and pango. Pixels are 32-bit words 0xAARRGGBB with
// the colour premultiplied by alpha, rows top-down, as cairo's ARGB32 format.
//
// Objects are single-owner and not thread-safe; each is used on one thread at
// a time (the kit uses them on the GUI thread only).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

struct RectF {
  float x = 0, y = 0, width = 0, height = 0;
};

struct RectI {
  int x = 0, y = 0, width = 0, height = 0;
};

// A decoded image. A buffer that does not decode gives an image of 0 x 0
// pixels that draws nothing, so that callers can keep "an image object was
// obtained" apart from "the file was there".
class Image {
 public:
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // Decodes PNG data. Never null.
  static std::unique_ptr<Image> FromMemory(const uint8_t* data, size_t size);
  // Reads the file whole, closes it and decodes the bytes (image files are
  // never held open). Null when the file cannot be read; a file that does not
  // decode gives an empty image. The path is converted to the ANSI code page.
  static std::unique_ptr<Image> FromFile(std::wstring_view path);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Opaque to callers: the cairo surface behind the image (null when empty).
  void* NativeSurface() const { return surface_; }

 private:
  Image() = default;
  void* surface_ = nullptr;  // cairo_surface_t*
  int width_ = 0;
  int height_ = 0;
};

// A premultiplied ARGB bitmap, all pixels transparent when created.
class Bitmap {
 public:
  Bitmap(int width, int height);  // a failed allocation leaves Valid() false
  ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  bool Valid() const { return surface_ != nullptr; }
  // A copy of the pixels (invalid when this one is).
  std::unique_ptr<Bitmap> Clone() const;
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const;  // bytes per row
  const uint8_t* Data() const;
  uint8_t* MutableData();
  // The pixel at (x, y) as 0xAARRGGBB (premultiplied); 0 outside.
  uint32_t Pixel(int x, int y) const;
  // Call after writing through MutableData(), before drawing the bitmap.
  void MarkDirty();

  bool SavePng(std::string_view path) const;
  // A copy of the pixels as a PNG file image in memory.
  std::vector<uint8_t> EncodePng() const;

  void* NativeSurface() const { return surface_; }

 private:
  void* surface_ = nullptr;  // cairo_surface_t*
  int width_ = 0;
  int height_ = 0;
};

enum FontStyle : int {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};

// Points are 1/72 inch at the 96 DPI of the bitmap (a 10 pt font is 13.33 px
// high); pixels are taken as given.
enum class Unit { Point, Pixel };

// A font by family name; a family that is not installed is replaced by
// fontconfig's best match (CJK text falls back to a CJK face).
class Font {
 public:
  Font(std::wstring_view family, float size, int style = FontStyleRegular, Unit unit = Unit::Point);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  float SizeInPixels() const { return pixels_; }
  int Style() const { return style_; }
  void* NativeDescription() const { return description_; }  // PangoFontDescription*

 private:
  void* description_ = nullptr;
  float pixels_ = 0;
  int style_ = 0;
};

class SolidBrush {
 public:
  explicit SolidBrush(uint32_t argb) : argb_(argb) {}
  uint32_t Color() const { return argb_; }
  void SetColor(uint32_t argb) { argb_ = argb; }

 private:
  uint32_t argb_;
};

enum class StringAlignment { Near, Center, Far };

struct StringFormat {
  StringAlignment alignment = StringAlignment::Near;      // horizontal
  StringAlignment lineAlignment = StringAlignment::Near;  // vertical
};

// Drawing onto a bitmap. Drawing never fails loudly: an empty image or text
// draws nothing, as the kit expects.
class Graphics {
 public:
  explicit Graphics(Bitmap& target);
  ~Graphics();
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Anti-aliasing of edges and image filtering: off draws pixel-exact images.
  void SetSmoothing(bool on) { smoothing_ = on; }

  // The whole image stretched to `dest`.
  void DrawImage(const Image& image, const RectF& dest);
  // The source rectangle of the image copied unscaled to (x, y).
  void DrawImage(const Image& image, float x, float y, const RectI& source);
  void FillRectangle(const SolidBrush& brush, const RectF& rect);
  void FillEllipse(const SolidBrush& brush, const RectF& rect);
  // Text inside `layout`, wrapped at its width, aligned by `format`, clipped
  // to the rectangle.
  void DrawString(std::wstring_view text, const Font& font, const RectF& layout,
                  const StringFormat& format, const SolidBrush& brush);

 private:
  void* cr_ = nullptr;  // cairo_t*
  bool smoothing_ = false;
};

}  // namespace Platform
