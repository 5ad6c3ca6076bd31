#pragma once
// The main dialog's fixed data and the arithmetic of its display: the dialog
// template, the skin images (the channel's row picks the link
// buttons' ones), the web-login layout,
// the screen-scale correction (the run keeps the eased progress value). Pure functions,
// so that the dialog's look can be checked without a window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window/Dialog.h"
#include "UI/TranslucentButton.h"

// Dialog templates and the controls of the main dialog.
constexpr int IDD_NORVANELAUNCHER_DIALOG = 102;
enum EMainDialogControl : int {
  IDC_START = 1014,
  IDC_PROGRESS = 1015,
  IDC_VERSION = 1016,
  IDC_STATUS = 1017,
  IDC_PERCENT = 1023,
  IDC_CLOSE = 1025,
  IDC_FORUM = 1029,
  IDC_RECHARGE = 1030,
  IDC_SERVICE = 1031,
  IDC_HOMEPAGE = 1034,
  IDC_REPAIR = 1035,
  IDC_MINIMIZE = 1036,
  IDC_RESERVER = 1037,
  IDC_HELP = 1038,
  IDC_HELP_PROMPT = 1039,
  IDC_HELP_LINK = 1040,
  IDC_NOTEXT = 1041,
  IDC_SERVER_NAME = 1044,
  IDC_CURRENT_SELECTION = 1107,
  IDC_INPUT_BOX = 1108,
  IDC_PLATFORM_LOGO = 1111,
  IDC_LAYOUT_ANCHOR = 1112,
  IDC_GAME_LOGO = 1113,
  IDC_CHANNEL_LOGO = 1115,
  IDC_WEB_LITTLE = 1116,
  IDC_WEB_EMPTY = 1124,
  IDC_WEB_LOADING = 1125,
  IDC_PROPAGANDA = 1126,
  IDC_SELECT_SERVER_BG = 1127,
  IDC_AGE = 1130,
};

// Template 102: every control at its template place, in dialog units.
Platform::SDialogTemplate MainDialogTemplate();

// The image paths (relative to the launcher folder, with '\') of one control.
struct SButtonSkin {
  int id;
  SButtonImages images;
};
struct SPictureSkin {
  int id;
  std::wstring path;
};
struct SMainDialogSkin {
  std::vector<SButtonSkin> buttons;  // the ten link and command buttons, then 1130
  std::wstring progressFrame, progressBar;
  std::vector<SPictureSkin> pictures;  // in drawing order
};
// The skin; paths are prefixed with `exeDir`. `registerSkin`: the forum
// button shows the register images and the help button the join-QQ ones.
SMainDialogSkin MainDialogSkin(const std::wstring& exeDir, bool registerSkin);

// Drawing order of the controls (registration order).
const std::vector<int>& MainDialogDrawingOrder();

// Controls moved by the web-login layout: (id, a, b) with the new place
// (L - trunc(s * a), T - trunc(s * b)) from the anchor (L, T).
struct SAnchorOffset {
  int id;
  int a, b;
};
const std::vector<SAnchorOffset>& WebLoginOffsets();

// Screen-scale correction of a control at (left, top):
// (trunc(left / scale * fx), trunc(top / scale * fy)).
Platform::CPoint MoveForDpiPoint(Platform::CPoint topLeft, float scale, float factorX, float factorY);

// The age notice, exactly as the skin's notice button shows it.
extern const wchar_t* const kAgeNoticeText;
