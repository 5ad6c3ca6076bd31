#pragma once
// A push button drawn from up to five state images, with its text centred
// over them. It tracks hover and press itself and asks its dialog for a
// recomposition whenever its look may have changed. GUI thread only.
#include <functional>
#include <memory>
#include <string>

#include "Platform/Window/Controls.h"
#include "UI/TranslucentWnd.h"

// Paths of the state images; an empty path is an absent image. Only the
// normal image is required.
struct SButtonImages {
  std::wstring normal{};
  std::wstring disabled{};
  std::wstring highlight{};
  std::wstring pressed{};
  std::wstring checked{};
};

// The sound file a press plays. The launcher's main dialog sets it while it
// exists and clears it (empty: no sound) when it goes.
void SetButtonClickSound(std::wstring path);

class CTranslucentButton : public Platform::CButton, public CTranslucentWnd {
 public:
  enum Slot { kNormal = 0, kDisabled = 1, kHighlight = 2, kPressed = 3, kChecked = 4 };

  CTranslucentButton();

  // Replaces the images; false when the normal image is absent or does not
  // load. Resizes the button to the normal image. The normal image is read
  // now; each other one when the button first shows that state (most are
  // never needed for the window's first frame, and some never at all). An
  // image that does not load leaves its state undrawn.
  bool SetImages(const SButtonImages& images);
  void Render(Platform::Graphics& graphics) override;
  // Called each time the pointer comes to rest on the button (a click is
  // likely to follow): the owner may get ready for it.
  void SetHoverHandler(std::function<void()> handler) { onHover_ = std::move(handler); }

 protected:
  void PreSubclassWindow() override;
  Platform::LRESULT WindowProc(Platform::UINT message, Platform::WPARAM wParam,
                               Platform::LPARAM lParam) override;

 private:
  int ChooseSlot() const;

  Platform::Image* current_ = nullptr;  // the state image chosen at the last Render
  bool hovered_ = false;
  bool pressed_ = false;
  bool tracking_ = false;  // leave and hover notifications requested
  std::function<void()> onHover_;
  std::unique_ptr<Platform::Font> font_;
  Platform::SolidBrush brush_{0xFFFFFFFF};
  Platform::StringFormat format_{Platform::StringAlignment::Center, Platform::StringAlignment::Center};
};
