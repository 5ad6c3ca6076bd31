/*
 * Builds dialogs from registered templates and turns their input into commands. Creation looks the
 * template up, maps its units to pixels, makes a hidden window with its controls and then sends
 * WM_INITDIALOG; DoModal or Create shows it afterwards. Enter, Escape and WM_CLOSE become
 * WM_COMMAND messages, the same path a button click takes, and OnCommand leads them to OnOK or
 * OnCancel. These end in EndDialog unless overridden.
 */
#include "Platform/Window/Dialog.h"

#include <cmath>
#include <map>

#include "Platform/System/Diagnostics.h"
#include "Platform/Window/WindowSystem.h"

namespace Platform {
namespace {

// The table is built on first use, so registration does not depend on the order of static
// initialisation. Map nodes stay put, so a pointer from FindDialogTemplate survives the adding of
// other templates; registering the same id again overwrites what it points to.
std::map<int, SDialogTemplate>& Templates() {
  static std::map<int, SDialogTemplate> templates;
  return templates;
}

// The horizontal and vertical base units of the 8-point dialog font at 96 DPI.
constexpr double kBaseUnitX = 6.0;
constexpr double kBaseUnitY = 13.0;
// Frame metrics of a captioned dialog at 96 DPI.
constexpr int kDialogFrame = 3;
constexpr int kCaptionHeight = 23;

// Rounds to the nearest pixel, halves away from zero: 7 horizontal units at scale 1 give 7 * 6 / 4
// = 10.5, so 11.
int MapUnit(int units, double base, int divisor) {
  return static_cast<int>(std::lround(units * base / divisor));
}

// Also adds the kind's own bits to style, so it has to run before the control is created with that
// style.
std::unique_ptr<CWnd> MakeControl(DialogControlKind kind, DWORD& style) {
  switch (kind) {
    case DialogControlKind::PushButton:
      return std::make_unique<CButton>();
    case DialogControlKind::DefPushButton:
      style |= BS_DEFPUSHBUTTON;
      return std::make_unique<CButton>();
    case DialogControlKind::CheckBox:
      style |= BS_AUTOCHECKBOX;
      return std::make_unique<CButton>();
    case DialogControlKind::Picture:
      style |= SS_BITMAP;
      return std::make_unique<CStatic>();
    case DialogControlKind::Progress:
      return std::make_unique<CProgressCtrl>();
    case DialogControlKind::Text:
      break;
  }
  return std::make_unique<CStatic>();
}

}  // namespace

void RegisterDialogTemplate(SDialogTemplate dialogTemplate) {
  int id = dialogTemplate.id;
  Templates()[id] = std::move(dialogTemplate);
}

const SDialogTemplate* FindDialogTemplate(int id) {
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : &it->second;
}

CRect MapDialogRect(const CRect& units, double scale) {
  double bx = kBaseUnitX * scale, by = kBaseUnitY * scale;
  // Items that share an edge meet exactly, but a width can differ from its own mapping: edges 3
  // and 10 become 5 and 15, 10 pixels, where 7 units alone would give 11.
  return {MapUnit(units.left, bx, 4), MapUnit(units.top, by, 8), MapUnit(units.right, bx, 4),
          MapUnit(units.bottom, by, 8)};
}

CRect MapDialogRect(const CRect& units) { return MapDialogRect(units, GetScreenScale()); }

CRect AdjustWindowRect(const CRect& client, DWORD style) {
  CRect r = client;
  double scale = GetScreenScale();
  int frame = 0, caption = 0;
  // WS_CAPTION consists of two bits, so the whole mask is compared; one of them alone is no
  // caption.
  if ((style & WS_CAPTION) == WS_CAPTION || (style & DS_MODALFRAME)) frame = kDialogFrame;
  if ((style & WS_CAPTION) == WS_CAPTION) caption = kCaptionHeight;
  // Frame and caption are rounded separately: at scale 1.5 they are 5 and 35 pixels, and the top
  // edge moves up by 40.
  frame = static_cast<int>(std::lround(frame * scale));
  caption = static_cast<int>(std::lround(caption * scale));
  r.left -= frame;
  r.right += frame;
  r.top -= frame + caption;
  r.bottom += frame;
  return r;
}

CDialog::CDialog(int templateId, CWnd* parent) : templateId_(templateId), parentWnd_(parent) {}

bool CDialog::CreateFromTemplate(CWnd* parent) {
  const SDialogTemplate* dialogTemplate = FindDialogTemplate(templateId_);
  if (!dialogTemplate) {
    PLATFORM_ERROR("dialog template %d is not registered", templateId_);
    return false;
  }
  // Cleared so that the same object can be created again after an earlier run.
  ended_ = false;
  defId_ = 0;
  CRect size = MapDialogRect({0, 0, dialogTemplate->cx, dialogTemplate->cy});
  CRect rect = size;
  if (dialogTemplate->style & DS_CENTER) {
    CRect area = GetWorkArea();
    rect.OffsetRect(area.left + (area.Width() - size.Width()) / 2,
                    area.top + (area.Height() - size.Height()) / 2);
  } else if (parent) {
    CRect parentRect;
    parent->GetWindowRect(&parentRect);
    rect.OffsetRect(parentRect.left, parentRect.top);
  }
  // Created without WS_VISIBLE, so the window stays hidden until its controls exist and
  // WM_INITDIALOG has been handled.
  if (!CreateTopLevel(parent, rect, dialogTemplate->caption, dialogTemplate->style & ~WS_VISIBLE))
    return false;
  CreateControls(*dialogTemplate);
  SendMessage(WM_INITDIALOG, 0, 0);
  // The WM_INITDIALOG handler may have destroyed the window; creation then counts as failed.
  return IsWindow();
}

void CDialog::CreateControls(const SDialogTemplate& dialogTemplate) {
  for (const SDialogItem& item : dialogTemplate.items) {
    DWORD style = WS_CHILD | item.style;
    std::unique_ptr<CWnd> control = MakeControl(item.kind, style);
    CRect rect = MapDialogRect({item.x, item.y, item.x + item.cx, item.y + item.cy});
    // A control that cannot be created is freed here and the remaining items are still made, so
    // GetDlgItem can come back empty for a template id.
    if (control->CreateChild(this, item.id, rect, item.text, style)) AdoptControl(std::move(control));
  }
}

intptr_t CDialog::DoModal() {
  modal_ = true;
  // Workers started while the dialog initialises may ask boxes already.
  detail::WindowSystem::Get().SetBoxesOpen(true);
  if (!CreateFromTemplate(parentWnd_)) return -1;
  // EndDialog may already have been called from OnInitDialog; the dialog is then never shown.
  if (!ended_) ShowWindow(SW_SHOW);
  detail::WindowSystem::Get().RunModal(*this, ended_);
  DestroyWindow();
  modal_ = false;
  return result_;
}

bool CDialog::Create(int templateId, CWnd* parent) {
  templateId_ = templateId;
  parentWnd_ = parent;
  modal_ = false;
  if (!CreateFromTemplate(parent)) return false;
  // The visible bit was removed for creation, so it is read from the template again.
  if (const SDialogTemplate* t = FindDialogTemplate(templateId); t && (t->style & WS_VISIBLE))
    ShowWindow(SW_SHOW);
  return true;
}

void CDialog::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  // A modal window is left for DoModal to destroy once its loop is over; a modeless one is only
  // hidden and still exists.
  if (!modal_) ShowWindow(SW_HIDE);
}

namespace {

CButton* AsPushButton(CWnd* window) {
  auto* button = dynamic_cast<CButton*>(window);
  if (!button) return nullptr;
  // Check boxes are CButton objects too; the low four style bits tell the kinds apart.
  DWORD kind = button->GetStyle() & 0xF;
  return kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON ? button : nullptr;
}

}  // namespace

DWORD CDialog::GetDefID() const {
  // An id set by SetDefID wins, and the children are searched by style only while it is 0.
  UINT id = defId_;
  for (CWnd* child : Children()) {
    if (id) break;
    if (CButton* button = AsPushButton(child); button && (button->GetStyle() & 0xF) == BS_DEFPUSHBUTTON)
      id = static_cast<UINT>(button->GetDlgCtrlID());
  }
  return id ? MAKELONG(id, static_cast<unsigned>(DC_HASDEFID)) : 0;
}

void CDialog::SetDefID(UINT id) {
  // Has to be read before defId_ changes, or the old button could not be found and would keep its
  // default style.
  DWORD previous = GetDefID();
  if (previous && LOWORD(previous) != id)
    if (CButton* old = AsPushButton(GetDlgItem(static_cast<int>(LOWORD(previous)))))
      old->ModifyStyle(BS_DEFPUSHBUTTON, BS_PUSHBUTTON);
  if (CButton* button = AsPushButton(GetDlgItem(static_cast<int>(id))))
    button->ModifyStyle(0xF, BS_DEFPUSHBUTTON);
  // Stored even when no push button has this id; 0 brings back the search by style.
  defId_ = id;
}

void CDialog::OnDialogKey(WPARAM virtualKey) {
  int id = 0;
  if (virtualKey == VK_ESCAPE) {
    id = IDCANCEL;
  } else if (virtualKey == VK_RETURN) {
    DWORD defId = GetDefID();
    id = HIWORD(defId) == DC_HASDEFID ? static_cast<int>(LOWORD(defId)) : IDOK;
    CWnd* button = GetDlgItem(id);
    // With no control of that id the command is still sent, with a zero lParam. Escape skips this
    // check, so it cancels even when the cancel button is disabled.
    if (button && (!button->IsWindowEnabled() || !(button->GetStyle() & WS_VISIBLE))) return;
  } else {
    return;
  }
  CWnd* control = GetDlgItem(id);
  SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
              control ? static_cast<LPARAM>(control->GetSafeHwnd()) : 0);
}

bool CDialog::OnInitDialog() {
  // An override that does not call this base method has to bind its member controls itself.
  DoDataExchange();
  return true;
}

bool CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // Only the id is looked at, not the notification code in the high word.
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return true;
    case IDCANCEL:
      OnCancel();
      return true;
    default:
      return false;
  }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog() ? 1 : 0;
    case WM_COMMAND:
      OnCommand(wParam, lParam);
      return 0;
    case WM_CLOSE:
      // A dialog closes through its cancel command.
      SendMessage(WM_COMMAND, IDCANCEL, 0);
      return 0;
    case WM_KEYDOWN:
      OnDialogKey(wParam);
      return 0;
    case DM_GETDEFID:
      return static_cast<LRESULT>(GetDefID());
    case DM_SETDEFID:
      SetDefID(static_cast<UINT>(wParam));
      return 1;
    default:
      return CWnd::WindowProc(message, wParam, lParam);
  }
}

}  // namespace Platform
