/*
 * Supplies the main dialog's look as plain values, without touching a window or opening an image.
 * The dialog's constructor registers the template; while its child windows are set up it hands the
 * skin's paths to the controls and registers them in the drawing order. A web-login channel then
 * moves some controls by the offsets, and only after that does the scale correction run over the
 * resulting places. Control ids tie these tables together, so a new control has to be entered in
 * each table that concerns it.
 */
#include "Launcher/App/MainDialogLayout.h"

#include <cmath>

using namespace Platform;

namespace {

// A style passed here replaces the default instead of adding to it, so the progress bar and
// IDC_NOTEXT repeat WS_VISIBLE beside their own flag.
SDialogItem Item(int id, DialogControlKind kind, int x, int y, int cx, int cy, std::wstring text = {},
                 DWORD style = WS_VISIBLE) {
  return SDialogItem{id, kind, x, y, cx, cy, style, std::move(text)};
}

constexpr auto kPush = DialogControlKind::PushButton;
constexpr auto kText = DialogControlKind::Text;
constexpr auto kPicture = DialogControlKind::Picture;

// Buttons whose disabled look is the normal image and whose checked look is
// the pressed one: every skinned button but the start button.
SButtonImages Standard(const std::wstring& exeDir, const std::wstring& name, const wchar_t* highlight = L"HighLight") {
  // No separator is added, so exeDir must end with one. RepairButton gives
  // OperatorTex\RepairButton_Normal.png below it.
  const std::wstring base = exeDir + L"OperatorTex\\" + name;
  const std::wstring normal = base + L"_Normal.png", pressed = base + L"_Pressed.png";
  // The order is normal, disabled, highlighted, pressed, checked. The highlight word is a
  // parameter because the CallHelpButton file spells it with a small l, which matters where file
  // names are case-sensitive.
  return SButtonImages{normal, normal, base + L"_" + highlight + L".png", pressed, pressed};
}

}  // namespace

SDialogTemplate MainDialogTemplate() {
  SDialogTemplate t;
  // Must equal the id the dialog's constructor gives its base class.
  t.id = IDD_NORVANELAUNCHER_DIALOG;
  t.cx = 748;
  t.cy = 696;
  t.style = 0x10C00048u;
  t.caption = L"VantorLauncher";
  // Controls that a channel or the start layout hides are still listed, since the dialog finds
  // them by id and hides them later. IDC_LAYOUT_ANCHOR gets no image; it only marks the point the
  // web-login offsets are measured from.
  t.items = {
      Item(IDC_START, DialogControlKind::DefPushButton, 431, 229, 138, 28),
      Item(IDC_REPAIR, kPush, 384, 264, 19, 20),
      Item(IDC_CLOSE, kPush, 579, 47, 15, 14),
      Item(IDC_MINIMIZE, kPush, 559, 47, 15, 14),
      Item(IDC_FORUM, kPush, 447, 70, 51, 14),
      Item(IDC_RECHARGE, kPush, 263, 70, 50, 14),
      Item(IDC_SERVICE, kPush, 515, 70, 51, 14),
      Item(IDC_HOMEPAGE, kPush, 195, 70, 50, 14),
      Item(IDC_HELP, kPush, 274, 304, 42, 14),
      Item(IDC_RESERVER, kPush, 374, 236, 50, 14),
      Item(IDC_PROGRESS, DialogControlKind::Progress, 185, 271, 184, 19, {}, WS_VISIBLE | PBS_SMOOTH),
      Item(IDC_STATUS, kText, 188, 291, 285, 8),
      Item(IDC_VERSION, kText, 189, 261, 128, 8),
      Item(IDC_NOTEXT, kText, 420, 339, 70, 11, {}, WS_VISIBLE | SS_RIGHT),
      Item(IDC_PERCENT, kText, 280, 275, 119, 8),
      Item(IDC_SERVER_NAME, kText, 248, 238, 60, 11, L"当前服务器"),
      Item(IDC_HELP_PROMPT, kText, 189, 306, 89, 11, L"如果对游戏有疑问，请"),
      Item(IDC_HELP_LINK, kText, 310, 306, 36, 11, L"联系客服"),
      Item(IDC_CURRENT_SELECTION, kPicture, 187, 234, 21, 21),
      Item(IDC_INPUT_BOX, kPicture, 243, 233, 20, 20),
      Item(IDC_WEB_LITTLE, kPicture, 156, 95, 20, 20),
      Item(IDC_WEB_EMPTY, kPicture, 147, 86, 20, 20),
      Item(IDC_WEB_LOADING, kPicture, 158, 95, 20, 20),
      Item(IDC_SELECT_SERVER_BG, kPicture, 147, 86, 20, 20),
      Item(IDC_CHANNEL_LOGO, kPicture, 160, 355, 20, 20),
      Item(IDC_PLATFORM_LOGO, kPicture, 250, 355, 20, 20),
      Item(IDC_GAME_LOGO, kPicture, 320, 355, 20, 20),
      Item(IDC_PROPAGANDA, kPicture, 396, 354, 40, 20),
      Item(IDC_AGE, kPush, 98, 329, 21, 20),
      Item(IDC_LAYOUT_ANCHOR, kPicture, 160, 329, 20, 20),
  };
  return t;
}

SMainDialogSkin MainDialogSkin(const std::wstring& exeDir, bool registerSkin) {
  const std::wstring tex = exeDir + L"OperatorTex\\";
  SMainDialogSkin skin;
  const std::wstring launch = tex + L"LaunchButton_";
  // The dialog gives the images of an id missing from its kButtonIds to the age button, so a new
  // button must be added there too. Only the start button has a separate disabled image; the age
  // button looks the same in all five states.
  skin.buttons = {
      {IDC_START, {launch + L"Normal.png", launch + L"Disable.png", launch + L"HighLight.png",
                   launch + L"Pressed.png", launch + L"Pressed.png"}},
      {IDC_REPAIR, Standard(exeDir, L"RepairButton")},
      {IDC_FORUM, Standard(exeDir, registerSkin ? L"RegisterButton" : L"ForumButton")},
      {IDC_RECHARGE, Standard(exeDir, L"RechargeButton")},
      {IDC_SERVICE, Standard(exeDir, L"CustomerServiceButton")},
      {IDC_HOMEPAGE, Standard(exeDir, L"HomePageButton")},
      {IDC_CLOSE, Standard(exeDir, L"CloseButton")},
      {IDC_MINIMIZE, Standard(exeDir, L"MinimizeButton")},
      {IDC_RESERVER, Standard(exeDir, L"ReServerButton")},
      {IDC_AGE, {tex + L"Age.png", tex + L"Age.png", tex + L"Age.png", tex + L"Age.png", tex + L"Age.png"}},
      {IDC_HELP, registerSkin ? Standard(exeDir, L"JoinQQButton") : Standard(exeDir, L"CallHelpButton", L"Highlight")},
  };
  skin.progressFrame = tex + L"Progress_Frame.png";
  skin.progressBar = tex + L"Progress.png";
  // Matched to the controls by id; an id missing from the dialog's kPictureIds is skipped
  // silently.
  skin.pictures = {
      {IDC_CURRENT_SELECTION, tex + L"CurrentSelection.png"}, {IDC_INPUT_BOX, tex + L"PasswordInputBox.png"},
      {IDC_WEB_LITTLE, tex + L"WebBG_Little.png"},           {IDC_WEB_EMPTY, tex + L"WebBG_Empty.png"},
      {IDC_WEB_LOADING, tex + L"WebFG_Loading.png"},         {IDC_CHANNEL_LOGO, tex + L"ChannelLogo.png"},
      {IDC_PLATFORM_LOGO, tex + L"PlatformLogo.png"},        {IDC_GAME_LOGO, tex + L"Logo.png"},
      {IDC_PROPAGANDA, tex + L"Propaganda.png"},             {IDC_SELECT_SERVER_BG, tex + L"SelectServer.png"},
  };
  return skin;
}

// A control left out here is not registered by the dialog's set-up loop, even if it has a template
// item and images.
const std::vector<int>& MainDialogDrawingOrder() {
  static const std::vector<int> order = {
      IDC_PROGRESS,     IDC_START,         IDC_REPAIR,      IDC_FORUM,       IDC_RECHARGE,
      IDC_SERVICE,      IDC_HOMEPAGE,      IDC_CLOSE,       IDC_MINIMIZE,    IDC_RESERVER,
      IDC_CURRENT_SELECTION, IDC_INPUT_BOX, IDC_WEB_LITTLE, IDC_WEB_EMPTY,   IDC_WEB_LOADING,
      IDC_CHANNEL_LOGO, IDC_PLATFORM_LOGO, IDC_GAME_LOGO,   IDC_PROPAGANDA,  IDC_SELECT_SERVER_BG,
      IDC_AGE,          IDC_HELP,          IDC_STATUS,      IDC_SERVER_NAME, IDC_VERSION,
      IDC_NOTEXT,       IDC_PERCENT,       IDC_HELP_PROMPT, IDC_HELP_LINK,
  };
  return order;
}

// Offsets are subtracted, so a negative a moves right and a positive b moves up: at scale 1.25,
// IDC_REPAIR (-620, 8) lands at (L + 775, T - 10).
const std::vector<SAnchorOffset>& WebLoginOffsets() {
  static const std::vector<SAnchorOffset> offsets = {
      {IDC_CURRENT_SELECTION, 0, -4}, {IDC_INPUT_BOX, -86, -2}, {IDC_SERVER_NAME, -108, -10},
      {IDC_RESERVER, -224, -8},       {IDC_VERSION, -290, 6},   {IDC_NOTEXT, -456, 6},
      {IDC_PROGRESS, -284, -2},       {IDC_PERCENT, -432, -10}, {IDC_STATUS, -290, -26},
      {IDC_HELP, -564, -6},           {IDC_REPAIR, -620, 8},
  };
  return offsets;
}

// Apply once per control, because a second call would scale the moved place again. The scale must
// not be zero. With scale 1.25 and factors 1.07 and 1.01, (501, 300) becomes 428.856 and 242.4,
// cut to (428, 242).
CPoint MoveForDpiPoint(CPoint topLeft, float scale, float factorX, float factorY) {
  // In double, as the division and product of the original are carried out
  // on the float values promoted; trunc cuts toward zero.
  const double x = static_cast<double>(topLeft.x) / scale * factorX;
  const double y = static_cast<double>(topLeft.y) / scale * factorY;
  return CPoint{static_cast<int>(x), static_cast<int>(y)};
}

// The header's extern declaration gives this constant external linkage; without that include it
// would be private to this file.
const wchar_t* const kAgeNoticeText =
    L"1)本游戏是一款玩法简单的射击类游戏，适用于年满12周岁及以上的用户，建议未成年人在家长监护下使用游戏产品。\r\n"
    L" 2)本游戏基于架空的故事背景和幻想世界观，没有基于真实历史和现实事件的改编内容。游戏玩法基于肢体操作，鼓励玩家通过训练达成目标。游戏中有基于文字的陌生人社交系统。\r\n"
    L" 3)本游戏中有用户实名认证系统，认证为未成年人的用户将接受以下管理:\r\n"
    L" 游戏中部分玩法和道具需要付费。未满8周岁的用户不能付费;8周岁以上未满16周岁的未成年人用户，单次充值金额不得超过50元人民币，每月充值金额累计不得超过200元人民币;16周岁以上的未成年人用户，单次充值金额不得超过100元人民币，每月充值金额累计不得超过400元人民币。\r\n"
    L" 《Vantor》游戏仅会在周五、周六、周日和法定节假日的20时至21时，向未成年人提供1小时游戏服务。\r\n"
    L" 此外，《Vantor》游戏不会以任何形式向未实名注册和登录的用户提供游戏服务。\r\n";
