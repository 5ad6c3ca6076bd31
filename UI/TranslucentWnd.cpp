#include "UI/TranslucentWnd.h"

#include <cstdint>
#include <vector>

#include "Platform/System/File.h"
#include "Platform/System/Text.h"

std::unique_ptr<Platform::Image> LoadImageFromFile(std::wstring_view path) {
  std::optional<std::string> narrow = Platform::WideToAnsi(path);
  if (!narrow) return nullptr;
  // Read whole and closed at once: image files are never held open.
  std::vector<uint8_t> bytes;
  if (!Platform::ReadWholeFile(*narrow, bytes)) return nullptr;
  return Platform::Image::FromMemory(bytes.data(), bytes.size());
}

CTranslucentWnd::~CTranslucentWnd() = default;

void CTranslucentWnd::ClearImages() {
  for (auto& image : images_) image.reset();
}

void CTranslucentWnd::ClearImage(size_t index) {
  if (index < images_.size()) images_[index].reset();
}

namespace TranslucentDetail {

Platform::RectF DrawingRect(const Platform::CWnd& control) {
  Platform::CRect r;
  control.GetWindowRect(&r);
  if (Platform::CWnd* parent = control.GetParent()) parent->ScreenToClient(&r);
  return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.Width()),
          static_cast<float>(r.Height())};
}

void SizeToImage(Platform::CWnd& control, const Platform::Image& image) {
  control.SetWindowPos(nullptr, 0, 0, image.Width(), image.Height(),
                       Platform::SWP_NOMOVE | Platform::SWP_NOZORDER | Platform::SWP_NOREDRAW |
                           Platform::SWP_NOACTIVATE);
}

void RequestUpdate(Platform::CWnd& control) {
  if (Platform::CWnd* parent = control.GetParent()) parent->SendMessage(WM_TRANSLUCENT_UPDATE, 0, 0);
}

}  // namespace TranslucentDetail
