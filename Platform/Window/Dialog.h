#pragma once
// Dialogs built from templates: a table of controls (id, kind, position and
// size in dialog units, style, text) turned into child windows, run modally
// (DoModal / EndDialog) or modelessly (Create).
//
// Dialog units: the base units of the classic 8-point dialog font, 6 x 13
// pixels per 4 x 8 units at 96 DPI, times the screen scale (GetScreenScale).
//
// The template table is process-wide and filled before dialogs are created
// (GUI thread).
#include <string>
#include <vector>

#include "Platform/Window/Controls.h"
#include "Platform/Window/Wnd.h"

namespace Platform {

enum class DialogControlKind { PushButton, DefPushButton, CheckBox, Text, Picture, Progress };

struct SDialogItem {
  int id = 0;
  DialogControlKind kind = DialogControlKind::Text;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = WS_VISIBLE;          // added to the kind's own style bits
  std::wstring text{};
};

struct SDialogTemplate {
  int id = 0;
  int cx = 0, cy = 0;  // dialog units
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME;
  std::wstring caption{};
  std::vector<SDialogItem> items{};
};

// Adds or replaces the template with this id.
void RegisterDialogTemplate(SDialogTemplate dialogTemplate);
const SDialogTemplate* FindDialogTemplate(int id);

// Dialog units to pixels at the current screen scale; each edge is mapped on
// its own, as the desktop maps a template rectangle.
CRect MapDialogRect(const CRect& dialogUnits);
CRect MapDialogRect(const CRect& dialogUnits, double scale);

// The frame a captioned dialog window adds around its client area (96 DPI
// metrics times the scale): what centring a captioned template accounts for.
CRect AdjustWindowRect(const CRect& client, DWORD style);

class CDialog : public CWnd {
 public:
  explicit CDialog(int templateId, CWnd* parent = nullptr);

  // Creates the dialog from its template, shows it and runs its modal loop
  // until EndDialog; returns EndDialog's result, -1 when it could not be created.
  intptr_t DoModal();
  // Modeless creation; the dialog is shown when its template is visible.
  bool Create(int templateId, CWnd* parent = nullptr);
  // Ends the modal loop with `result` (a modeless dialog is hidden).
  void EndDialog(int result);

  int TemplateId() const { return templateId_; }

  // The default push button, whose command Enter sends: the template's
  // DefPushButton until SetDefID names another (the buttons' BS_DEFPUSHBUTTON
  // style moves along). GetDefID gives MAKELONG(id, DC_HASDEFID), or 0 when
  // the dialog has none. Also reachable as DM_SETDEFID / DM_GETDEFID.
  void SetDefID(UINT id);
  DWORD GetDefID() const;

  virtual bool OnInitDialog();
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // Binds member controls (SubclassDlgItem); called by OnInitDialog.
  virtual void DoDataExchange() {}
  // WM_COMMAND: IDOK and IDCANCEL go to OnOK and OnCancel. True when handled.
  virtual bool OnCommand(WPARAM wParam, LPARAM lParam);
  // The dialog keys, after PreTranslateMessage let them through: Enter sends
  // the default button's command (IDOK when there is no default button) and
  // nothing when that button is disabled or hidden; Escape sends IDCANCEL.
  void OnDialogKey(WPARAM virtualKey);

 private:
  bool CreateFromTemplate(CWnd* parent);
  void CreateControls(const SDialogTemplate& dialogTemplate);

  int templateId_;
  CWnd* parentWnd_;
  UINT defId_ = 0;  // set by SetDefID; 0: the template's default button
  bool modal_ = false;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace Platform
