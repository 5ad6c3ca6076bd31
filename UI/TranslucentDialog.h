#pragma once
// The dialog base of the skinned, per-pixel-transparent windows: it holds the
// background image that gives the window its size and shape, keeps the list
// of translucent controls drawn over it, and composes background and controls
// into one ARGB bitmap that becomes the window's look (layered output).
//
// Redraws are coalesced: controls and the owner only mark the view
// (WM_TRANSLUCENT_UPDATE / OnUpdateView) and the composition runs when the
// dialog's loop has drained its queue (WM_KICKIDLE). The only immediate
// composition is the first one, at the end of OnInitDialog.
//
// GUI thread only. The controls in the list belong to the derived dialog.
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/Window/Dialog.h"
#include "UI/TranslucentWnd.h"

class CTranslucentDialog : public Platform::CDialog {
 public:
  CTranslucentDialog(int templateId, Platform::CWnd* parent = nullptr);
  ~CTranslucentDialog() override;

  // Must succeed before the window is created. True when an image object was
  // obtained (an undecodable file gives a 0 x 0 window).
  bool SetBackground(std::wstring_view path);
  // Controls draw in registration order: later ones over earlier ones.
  void RegisterTranslucentWnd(CTranslucentWnd& control);
  // Composes and shows the window image now.
  void UpdateView();
  // Marks the view for composition at the next idle moment.
  Platform::LRESULT OnUpdateView(Platform::WPARAM wParam, Platform::LPARAM lParam);

  bool OnInitDialog() override;

 protected:
  // Loads the controls' images and registers them; called once by OnInitDialog.
  virtual void OnInitChildrenWnds() = 0;
  Platform::LRESULT WindowProc(Platform::UINT message, Platform::WPARAM wParam,
                               Platform::LPARAM lParam) override;

 private:
  int OnCreate();

  std::unique_ptr<Platform::Image> background_;
  // A left click on the dialog's own surface asks to move the window.
  const bool dragMove_ = true;
  uint32_t redraw_ = 0;
  std::vector<CTranslucentWnd*> children_;
};
