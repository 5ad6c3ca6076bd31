/*
 * Holds the image slots shared by the drawn controls and the helpers that place, size and refresh
 * them. A slot can be given a path by SetImageLater, and ImageAt reads the file on first request.
 */
#include "UI/TranslucentWnd.h"

std::unique_ptr<Platform::Image> LoadImageFromFile(std::wstring_view path) {
  return Platform::Image::FromFile(path);
}

CTranslucentWnd::~CTranslucentWnd() = default;

void CTranslucentWnd::ClearImages() {
  // The slots are emptied but not removed, so a control's fixed indexes stay valid.
  for (auto& image : images_) image.reset();
  waiting_.clear();
}

void CTranslucentWnd::ClearImage(size_t index) {
  if (index < images_.size()) images_[index].reset();
  if (index < waiting_.size()) waiting_[index].clear();
}

void CTranslucentWnd::SetImageLater(size_t index, std::wstring path) {
  if (index >= images_.size()) return;
  images_[index].reset();
  // waiting_ grows only when a path is first stored, which is why the other methods check its size
  // separately.
  if (waiting_.size() < images_.size()) waiting_.resize(images_.size());
  waiting_[index] = std::move(path);
}

Platform::Image* CTranslucentWnd::ImageAt(size_t index) {
  if (index >= images_.size()) return nullptr;
  if (index < waiting_.size() && !waiting_[index].empty()) {
    images_[index] = LoadImageFromFile(waiting_[index]);
    // Cleared even when the load failed: the file is tried once, and later calls return null until
    // a new path is set.
    waiting_[index].clear();
  }
  return images_[index].get();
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
  // SWP_NOMOVE makes the two zeros for the position ignored.
  control.SetWindowPos(nullptr, 0, 0, image.Width(), image.Height(),
                       Platform::SWP_NOMOVE | Platform::SWP_NOZORDER | Platform::SWP_NOREDRAW |
                           Platform::SWP_NOACTIVATE);
}

void RequestUpdate(Platform::CWnd& control) {
  if (Platform::CWnd* parent = control.GetParent()) parent->SendMessage(WM_TRANSLUCENT_UPDATE, 0, 0);
}

}  // namespace TranslucentDetail
