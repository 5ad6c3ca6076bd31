#pragma once
// The base of the dialogs that show a web page over the main window: a
// modeless dialog made of a web browser and nothing else that can be seen.
// The dialog's own surface is painted in its colour key and is therefore
// invisible and lets the mouse through; the browser is placed on the
// rectangle of a hidden placeholder control of the template, brought back
// onto the unscaled skin's pixel grid (see PlaceBrowser).
//
// The owner (the main dialog) decides what the dialog's keys do: Enter runs
// the owner's launch command when the owner says it may (SStandardDialogKeys);
// Escape asks the owner to close (WM_CLOSE) and ends this dialog.
//
// Lifetime: create with new and Create(); the object deletes itself after
// its window is destroyed, which happens at the latest with its owner's
// window. The owner keeps no ownership, only a pointer it forgets when its
// own window goes.
//
// GUI thread only.
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Web/WebBrowser.h"
#include "Platform/Window/Dialog.h"

// The screen scale and its per-scale layout corrections, as the application
// measured them: the browser rectangle is divided by `scale` and multiplied
// by the factors.
struct SLayoutScale {
  float scale = 1.0f;
  float factorX = 1.0f;
  float factorY = 1.0f;
};

struct SStandardDialogKeys {
  // Whether the owner's launch command may run now (for the main dialog: it
  // is active and its start button is visible and enabled).
  std::function<bool()> canLaunch;
  // The owner's launch command, exactly as a click on its start button.
  std::function<void()> launch;
};

// The colour both web dialogs make invisible.
inline constexpr Platform::COLORREF kWebDialogColorKey = Platform::RGB(0, 255, 0);

class CStandardDialog : public Platform::CDialog {
 public:
  CStandardDialog(int templateId, Platform::COLORREF colorKey, Platform::CWnd* owner, SLayoutScale layout,
                  SStandardDialogKeys keys);
  ~CStandardDialog() override;

  // Loads an http(s) page (ANSI text); false, and nothing loaded, otherwise.
  bool Navigate(std::string_view ansiAddress);
  Platform::CWebBrowser& Browser() { return browser_; }

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 protected:
  // The page loaded at creation (ANSI text); none when empty.
  void SetStartPage(std::string ansiAddress) { startPage_ = std::move(ansiAddress); }
  // The template control whose rectangle the browser takes.
  virtual int PlaceholderId() const = 0;
  // Adds the methods the page finds on window.external.
  virtual void AddExternalMethods(Platform::CWebBrowser& browser) = 0;

  // Puts the browser on the placeholder's rectangle (L, T, W, H in client
  // pixels): x = fx * L / s, y = fy * T / s, width fx * W / s, height
  // fy * H / s, each truncated toward zero. The template's rectangle grows
  // with the screen scale while the main window's skin does not.
  void PlaceBrowser();
  Platform::LRESULT WindowProc(Platform::UINT message, Platform::WPARAM wParam,
                               Platform::LPARAM lParam) override;
  void PostNcDestroy() override;

 private:
  Platform::COLORREF colorKey_;
  SLayoutScale layout_;
  SStandardDialogKeys keys_;
  std::string startPage_;
  Platform::CWebBrowser browser_;
};
