/*
 * Lays out the two web dialogs and links their pages to the owner. The templates have to be
 * registered before either dialog is created, because the constructors pass on only a template id.
 * Text from a page goes to the lambda that AddExternalMethods gives the browser, and from there to
 * the callback stored by the constructor.
 */
#include "UI/WebDialogs.h"

using namespace Platform;

namespace {

// Popup with a system menu, not visible; the placeholders are hidden centred
// texts that exist only for their rectangles (their texts are designer's
// notes and never read).
constexpr DWORD kWebDialogStyle = WS_POPUP | WS_SYSMENU | DS_SETFONT;

SDialogItem Placeholder(int id, int x, int y, int cx, int cy, const wchar_t* note) {
  return {.id = id, .kind = DialogControlKind::Text, .x = x, .y = y, .cx = cx, .cy = cy, .style = SS_CENTER,
          .text = note};
}

}  // namespace

void RegisterWebDialogTemplates() {
  // Both login rectangles sit in one template; PlaceholderId() picks between them by
  // largeLoginArea_.
  RegisterDialogTemplate({.id = CWebDlg::kTemplateId,
                          .cx = 885,
                          .cy = 416,
                          .style = kWebDialogStyle,
                          .items = {Placeholder(CWebDlg::kLoginArea, 174, 106, 406, 91, L"174_110__406_91"),
                                    Placeholder(CWebDlg::kLargeLoginArea, 158, 96, 432, 220, L"158_96__432_220")}});
  RegisterDialogTemplate(
      {.id = CSelectServerDlg::kTemplateId,
       .cx = 885,
       .cy = 416,
       .style = kWebDialogStyle,
       .items = {Placeholder(CSelectServerDlg::kServerListArea, 158, 96, 432, 248, L"159_96__432_248")}});
}

CWebDlg::CWebDlg(CWnd* owner, bool largeLoginArea, SLayoutScale layout, SStandardDialogKeys keys,
                 WebPageCallback onEnterGame)
    : CStandardDialog(kTemplateId, kWebDialogColorKey, owner, layout, std::move(keys)),
      largeLoginArea_(largeLoginArea),
      onEnterGame_(std::move(onEnterGame)) {}

void CWebDlg::AddExternalMethods(CWebBrowser& browser) {
  // The lambda holds `this`, so it must not run once the dialog is gone. With an empty callback
  // the page's call does nothing.
  browser.AddExternalMethod("fnEnterGame", [this](const std::string& text) {
    if (onEnterGame_) onEnterGame_(text);
  });
}

CSelectServerDlg::CSelectServerDlg(CWnd* owner, SLayoutScale layout, SStandardDialogKeys keys,
                                   WebPageCallback onSelectGameServer)
    : CStandardDialog(kTemplateId, kWebDialogColorKey, owner, layout, std::move(keys)),
      onSelectGameServer_(std::move(onSelectGameServer)) {}

void CSelectServerDlg::AddExternalMethods(CWebBrowser& browser) {
  browser.AddExternalMethod("fnSelectGameServer", [this](const std::string& text) {
    // Read before the callback, since no member may be touched afterwards if the dialog was
    // deleted: the check below needs only this local and the pointer value of `this`.
    HWND self = GetSafeHwnd();
    if (onSelectGameServer_) onSelectGameServer_(text);
    // The owner's reaction may have destroyed this dialog.
    if (CWnd::FromHandle(self) == this) ShowWindow(SW_HIDE);
  });
}
