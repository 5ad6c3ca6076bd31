#pragma once
// The drawing side of the translucent controls: each control is a window of
// the window layer and at the same time a CTranslucentWnd that draws its
// current look into the dialog's composed bitmap when asked (Render). The
// controls never paint on screen themselves.
//
// GUI thread only.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "Platform/Window/Wnd.h"

// A control's request to its dialog to compose the window again. Sent, not
// posted; the dialog only marks itself for the next idle moment.
constexpr Platform::UINT WM_TRANSLUCENT_UPDATE = Platform::WM_USER + 1;

// Reads the whole file (then closes it) and decodes it. Null when the file
// cannot be opened; a file that does not decode gives a 0 x 0 image.
std::unique_ptr<Platform::Image> LoadImageFromFile(std::wstring_view path);

class CTranslucentWnd {
 public:
  CTranslucentWnd() = default;
  virtual ~CTranslucentWnd();
  CTranslucentWnd(const CTranslucentWnd&) = delete;
  CTranslucentWnd& operator=(const CTranslucentWnd&) = delete;

  // Draws the control at its rectangle in the parent's client coordinates
  // (for a caption-less popup parent: bitmap coordinates).
  virtual void Render(Platform::Graphics& graphics) = 0;

  void ClearImages();
  void ClearImage(size_t index);  // an index past the end does nothing

 protected:
  // The image of `index` is read from `path` when it is first asked for
  // (ImageAt): a state the window does not show yet costs nothing.
  void SetImageLater(size_t index, std::wstring path);
  // The image of `index`, read now when it waits; null when absent or when
  // its file does not load.
  Platform::Image* ImageAt(size_t index);

  // The state images; what each index means is fixed by the control class.
  std::vector<std::unique_ptr<Platform::Image>> images_;

 private:
  std::vector<std::wstring> waiting_;  // per index: the path of an image not read yet
};

namespace TranslucentDetail {
// The control's window rectangle in its parent's client coordinates.
Platform::RectF DrawingRect(const Platform::CWnd& control);
// Resizes the control to the image's pixel size, keeping its place.
void SizeToImage(Platform::CWnd& control, const Platform::Image& image);
// WM_TRANSLUCENT_UPDATE to the control's parent.
void RequestUpdate(Platform::CWnd& control);
}  // namespace TranslucentDetail
