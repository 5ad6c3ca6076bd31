/*
 * Loads a list of image files, sizes the control to the first and draws that one into the dialog's
 * bitmap. Enabling or disabling the control requests a new composition.
 */
#include "UI/TranslucentImage.h"

using namespace Platform;

bool CTranslucentImage::SetImages(std::span<const std::wstring> paths) {
  images_.clear();
  current_ = nullptr;
  if (paths.empty() || paths.front().empty()) return false;
  for (const std::wstring& path : paths) {
    std::unique_ptr<Image> image = LoadImageFromFile(path);
    // current_ is still null here, so after a failed load Render draws nothing.
    if (!image) return false;
    images_.push_back(std::move(image));
  }
  current_ = images_.front().get();
  TranslucentDetail::SizeToImage(*this, *current_);
  return true;
}

void CTranslucentImage::Render(Graphics& graphics) {
  if (!(GetStyle() & WS_VISIBLE) || !current_) return;
  graphics.DrawImage(*current_, TranslucentDetail::DrawingRect(*this));
}

LRESULT CTranslucentImage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = CStatic::WindowProc(message, wParam, lParam);
  if (message == WM_ENABLE) TranslucentDetail::RequestUpdate(*this);
  return result;
}
