#pragma once
// A picture drawn from the first of its images, stretched to its rectangle.
// GUI thread only.
#include <span>
#include <string>

#include "Platform/Window/Controls.h"
#include "UI/TranslucentWnd.h"

class CTranslucentImage : public Platform::CStatic, public CTranslucentWnd {
 public:
  // Replaces the images with the files in `paths`; false when the first is
  // absent or any does not load. Resizes the picture to the first image.
  bool SetImages(std::span<const std::wstring> paths);
  void Render(Platform::Graphics& graphics) override;

 protected:
  Platform::LRESULT WindowProc(Platform::UINT message, Platform::WPARAM wParam,
                               Platform::LPARAM lParam) override;

 private:
  Platform::Image* current_ = nullptr;
};
