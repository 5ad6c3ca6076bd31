/*
 * Sizes a window to its background image, then draws that image and the registered controls into
 * one bitmap handed to UpdateLayeredWindow. The background has to be set before creation, because
 * OnCreate takes the window size from it. Later requests only set redraw_, and the next
 * WM_KICKIDLE turns however many arrived into one UpdateView.
 */
#include "UI/TranslucentDialog.h"

using namespace Platform;

CTranslucentDialog::CTranslucentDialog(int templateId, CWnd* parent) : CDialog(templateId, parent) {}

CTranslucentDialog::~CTranslucentDialog() = default;

bool CTranslucentDialog::SetBackground(std::wstring_view path) {
  background_ = LoadImageFromFile(path);
  return background_ != nullptr;
}

// The list holds plain pointers, so a registered control must live as long as the dialog can still
// compose.
void CTranslucentDialog::RegisterTranslucentWnd(CTranslucentWnd& control) { children_.push_back(&control); }

LRESULT CTranslucentDialog::OnUpdateView(WPARAM, LPARAM) {
  redraw_ = 1;
  return 0;
}

int CTranslucentDialog::OnCreate() {
  int width = background_ ? background_->Width() : 0;
  int height = background_ ? background_->Height() : 0;
  // Centred as the template's captioned window would be, though the caption
  // is removed below: the layout the skin was designed for.
  CRect outer = AdjustWindowRect({0, 0, width, height}, GetStyle());
  CRect area = GetWorkArea();
  // With a work area 1920 wide starting at 0 and an outer width of 806, x is (1920 - 806) / 2 =
  // 557. MoveWindow below then applies the image's own width, not the outer one.
  int x = area.left + (area.Width() - outer.Width()) / 2;
  int y = area.top + (area.Height() - outer.Height()) / 2;
  if (CDialog::WindowProc(WM_CREATE, 0, 0) == -1) return -1;
  ModifyStyle(WS_CAPTION, WS_POPUP);
  MoveWindow(x, y, width, height, true);
  ModifyStyleEx(0, WS_EX_LAYERED);
  return 0;
}

bool CTranslucentDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  OnInitChildrenWnds();
  UpdateView();
  return true;
}

void CTranslucentDialog::UpdateView() {
  if (!background_) return;
  int width = background_->Width(), height = background_->Height();
  Bitmap bitmap(width, height);
  // Without a bitmap this composition is skipped; the next request tries again.
  if (!bitmap.Valid()) return;
  {
    Graphics graphics(bitmap);
    graphics.SetSmoothing(false);
    graphics.DrawImage(*background_, {0, 0, static_cast<float>(width), static_cast<float>(height)});
    for (CTranslucentWnd* child : children_) child->Render(graphics);
  }
  CRect window;
  GetWindowRect(&window);
  UpdateLayeredWindow(bitmap, window.TopLeft());
}

LRESULT CTranslucentDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate();
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
      if (dragMove_) SendMessage(WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
      return CDialog::WindowProc(message, wParam, lParam);
    case WM_KICKIDLE:
      if (redraw_ && IsWindow()) {
        // Cleared before composing, so a request raised while the controls render stays marked for
        // the next idle moment.
        redraw_ = 0;
        UpdateView();
      }
      return 0;
    case WM_TRANSLUCENT_UPDATE:
      return OnUpdateView(wParam, lParam);
    default:
      return CDialog::WindowProc(message, wParam, lParam);
  }
}
