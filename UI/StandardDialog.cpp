#include "UI/StandardDialog.h"

using namespace Platform;

CStandardDialog::CStandardDialog(int templateId, COLORREF colorKey, CWnd* owner, SLayoutScale layout,
                                 SStandardDialogKeys keys)
    : CDialog(templateId, owner), colorKey_(colorKey), layout_(layout), keys_(std::move(keys)) {}

CStandardDialog::~CStandardDialog() = default;

bool CStandardDialog::Navigate(std::string_view ansiAddress) { return browser_.Navigate(ansiAddress); }

bool CStandardDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  CRect client;
  GetClientRect(&client);
  // The page's methods exist before its first document does.
  AddExternalMethods(browser_);
  if (browser_.Create(*this, client)) {
    // The surface is painted in the key, which the window does not show.
    browser_.SetHostBackground(colorKey_);
    ModifyStyleEx(0, WS_EX_LAYERED);
    browser_.SetHostColorKey(colorKey_);
    if (!startPage_.empty()) browser_.Navigate(startPage_);
  }
  PlaceBrowser();
  return true;
}

void CStandardDialog::PlaceBrowser() {
  CWnd* placeholder = GetDlgItem(PlaceholderId());
  if (!placeholder || !browser_.IsWindow()) return;
  CRect r;
  placeholder->GetWindowRect(&r);
  ScreenToClient(&r);
  // In double, from the application's float values, in the order written.
  const double s = layout_.scale > 0 ? layout_.scale : 1.0;
  const double fx = layout_.factorX, fy = layout_.factorY;
  const int x = static_cast<int>(fx * r.left / s);
  const int y = static_cast<int>(fy * r.top / s);
  const int width = static_cast<int>(fx * r.Width() / s);
  const int height = static_cast<int>(fy * r.Height() / s);
  browser_.MoveWindow({x, y, x + width, y + height});
}

void CStandardDialog::OnOK() {
  // The dialog stays open whatever the owner does.
  if (keys_.canLaunch && keys_.launch && keys_.canLaunch()) keys_.launch();
}

void CStandardDialog::OnCancel() {
  HWND self = GetSafeHwnd();
  if (CWnd* owner = GetOwner()) owner->SendMessage(WM_CLOSE, 0, 0);
  // Closing the owner may have destroyed this dialog (and deleted it).
  if (self && CWnd::FromHandle(self) == this) EndDialog(IDCANCEL);
}

LRESULT CStandardDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      LRESULT result = CDialog::WindowProc(message, wParam, lParam);
      // The base handling stretches the browser over the client area.
      CRect client;
      GetClientRect(&client);
      if (browser_.IsWindow()) browser_.MoveWindow(client);
      PlaceBrowser();
      return result;
    }
    case WM_DESTROY:
      browser_.DestroyWindow();
      return CDialog::WindowProc(message, wParam, lParam);
    default:
      return CDialog::WindowProc(message, wParam, lParam);
  }
}

void CStandardDialog::PostNcDestroy() { delete this; }
