// The main dialog as a window: controls, skin, start-up sequence, commands
// and closing. The timers live in NorvaneLauncherProgress.cpp, the server
// choice and the client start in NorvaneLauncherStart.cpp.
#include "Launcher/NorvaneLauncherDlg.h"

#include <chrono>
#include <thread>

#include "CoreBase/AssetArchive/AssetArchiveManager.h"
#include "CoreBase/Source/LogSystem.h"
#include "CoreBase/Source/SystemInfo.h"
#include "Launcher/AppIcon.h"
#include "Launcher/DxComponentsInstallHelper.h"
#include "Launcher/NorvaneLauncherApp.h"
#include "Platform/System/Process.h"
#include "Platform/System/Registry.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

using namespace Platform;

// Set by the constructor and cleared by the closing paths before they end the dialog, so it can be
// null while the object still exists.
std::atomic<CNorvaneLauncherDlg*> g_pLauncherDlg{nullptr};
// Set in OnInitDialog, before the downloader gets its callbacks; a callback that finds null here
// drops its event.
std::atomic<CNorvaneLauncherDlg*> g_pCallbackDlg{nullptr};

namespace {

// The controls in member order: buttons_, labels_ and pictures_.
constexpr int kButtonIds[10] = {IDC_START,    IDC_REPAIR, IDC_FORUM,   IDC_RECHARGE, IDC_SERVICE,
                                IDC_HOMEPAGE, IDC_CLOSE,  IDC_MINIMIZE, IDC_RESERVER, IDC_HELP};
// The position in this table is the index into labels_, so both must change together; the same
// holds for the buttons and pictures.
constexpr int kLabelIds[7] = {IDC_STATUS,  IDC_SERVER_NAME, IDC_VERSION,  IDC_NOTEXT,
                              IDC_PERCENT, IDC_HELP_PROMPT, IDC_HELP_LINK};
constexpr int kPictureIds[10] = {IDC_CURRENT_SELECTION, IDC_INPUT_BOX,    IDC_WEB_LITTLE, IDC_WEB_EMPTY,
                                 IDC_WEB_LOADING,       IDC_CHANNEL_LOGO, IDC_PLATFORM_LOGO,
                                 IDC_GAME_LOGO,         IDC_PROPAGANDA,   IDC_SELECT_SERVER_BG};

// Turns a control ID into its index in the matching member array; -1 tells the caller that the ID
// belongs to another kind of control.
template <size_t N>
int IndexOf(const int (&ids)[N], int id) {
  for (size_t i = 0; i < N; ++i)
    if (ids[i] == id) return static_cast<int>(i);
  return -1;
}

// The sizes desktops ask for most: 48 px in task switchers, 16 px in lists.
constexpr int kBigIconPx = 48;
constexpr int kSmallIconPx = 16;

}  // namespace

CNorvaneLauncherDlg::CNorvaneLauncherDlg(SLauncherStart start)
    : CTranslucentDialog(IDD_NORVANELAUNCHER_DIALOG), start_(std::move(start)) {
  cfg_.Platform = -1;
  cfg_.Channel = -1;
  RegisterDialogTemplate(MainDialogTemplate());
  bigIcon_ = PaintAppIcon(kBigIconPx);
  smallIcon_ = PaintAppIcon(kSmallIconPx);
  g_pLauncherDlg = this;
}

CNorvaneLauncherDlg::~CNorvaneLauncherDlg() {
  // The window goes first, while this class's WindowProc and members still exist, because
  // WM_DESTROY stops the timers, the downloader and the worker requests.
  if (IsWindow()) DestroyWindow();
  if (hallObject_) {
    // The handler is removed before the connection is closed and the object released, so the hall
    // keeps no pointer to this dialog.
    hallObject_->RemoveEventHandler(this);
    hallObject_->Disconnect();
    Tencent_ReleaseObj(hallObject_);
  }
  SetButtonClickSound({});
  // The exchange clears the global only if it still points to this dialog. A failed exchange
  // overwrites self with the value it found, so self is set again before the second one.
  CNorvaneLauncherDlg* self = this;
  g_pLauncherDlg.compare_exchange_strong(self, nullptr);
  self = this;
  g_pCallbackDlg.compare_exchange_strong(self, nullptr);
}

bool CNorvaneLauncherDlg::InitCfg() {
  SInitCfgContext ctx;
  ctx.commandLine = start_.commandLine;
  ctx.exePath = start_.exePath;
  ctx.pathMng = &pathMng_;
  ctx.host = this;
  return ::InitCfg(cfg_, login_, ctx);
}

// ---- ILauncherHost ----

void CNorvaneLauncherDlg::SetStatusText(const std::wstring& text) {
  {
    // Only the text is stored here; the label changes later, in OnStatusText, when the window
    // handles the posted message. The lock ends before posting.
    std::lock_guard lock(statusTextLock_);
    statusText_ = text;
  }
  PostMessage(WM_STATUS_TEXT, 0, 0);
}

// Returns a copy made under the lock. It is the latest text set, which the label may not show yet.
std::wstring CNorvaneLauncherDlg::StatusText() const {
  std::lock_guard lock(statusTextLock_);
  return statusText_;
}

void CNorvaneLauncherDlg::OnStatusText() {
  {
    // Reads the text as it is now, not as it was when the message was posted: if A and B are set
    // in quick succession, both messages may show B.
    std::lock_guard lock(statusTextLock_);
    SetControlText(IDC_STATUS, statusText_);
  }
  RequestRedraw();
  NotifyDisplay();
}

void CNorvaneLauncherDlg::ShowMessageBox(const std::wstring& text) { MessageBoxOnAnyThread(text); }

int CNorvaneLauncherDlg::MessageBoxOnAnyThread(const std::wstring& text, UINT type) {
  // Without a window, before creation or after destruction, the box is shown without an owner.
  return Platform::MessageBox(IsWindow() ? this : nullptr, text, {}, type);
}

void CNorvaneLauncherDlg::CloseLauncher() {
  // The reason is recorded before the run ends; OnInitDialog keeps it when the channel step has
  // stopped the launcher through this call.
  stop_ = ELauncherStop::StartupStopped;
  g_pLauncherDlg = nullptr;
  EndRun(IDCANCEL);
}

bool CNorvaneLauncherDlg::SetBackground(const std::wstring& imagePath) {
  return CTranslucentDialog::SetBackground(imagePath);
}

// ---- controls ----

void CNorvaneLauncherDlg::DoDataExchange() {
  // Binds each member to its control by table position. The other methods reach the controls
  // through these members or by ID.
  for (int i = 0; i < 10; ++i) buttons_[i].SubclassDlgItem(kButtonIds[i], this);
  ageButton_.SubclassDlgItem(IDC_AGE, this);
  progress_.SubclassDlgItem(IDC_PROGRESS, this);
  for (int i = 0; i < 7; ++i) labels_[i].SubclassDlgItem(kLabelIds[i], this);
  for (int i = 0; i < 10; ++i) pictures_[i].SubclassDlgItem(kPictureIds[i], this);
}

CWnd* CNorvaneLauncherDlg::Control(int id) const { return GetDlgItem(id); }

void CNorvaneLauncherDlg::SetControlText(int id, const std::wstring& text) {
  if (CWnd* control = Control(id)) control->SetWindowText(text);
}

std::wstring CNorvaneLauncherDlg::ControlText(int id) const {
  CWnd* control = Control(id);
  return control ? control->GetWindowText() : std::wstring{};
}

void CNorvaneLauncherDlg::ShowControl(int id, bool show) {
  if (CWnd* control = Control(id)) control->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

bool CNorvaneLauncherDlg::IsControlVisible(int id) const {
  CWnd* control = Control(id);
  // Tests the control's own style bit, so the answer does not depend on whether the dialog itself
  // is shown.
  return control && (control->GetStyle() & WS_VISIBLE) != 0;
}

bool CNorvaneLauncherDlg::IsControlEnabled(int id) const {
  CWnd* control = Control(id);
  return control && control->IsWindowEnabled();
}

CRect CNorvaneLauncherDlg::ControlRect(int id) const {
  CRect rect;
  if (CWnd* control = Control(id)) {
    control->GetWindowRect(&rect);
    // Converted from screen to client coordinates, the ones MoveWindow expects for a child
    // control.
    ScreenToClient(&rect);
  }
  return rect;
}

// Posted rather than drawn at once, so a caller can change several controls first and the redraw
// comes with a later message.
void CNorvaneLauncherDlg::RequestRedraw() { PostMessage(WM_TRANSLUCENT_UPDATE, 0, 0); }

void CNorvaneLauncherDlg::NotifyDisplay() {
  if (observer_) observer_->OnDisplayChanged(*this);
}

void CNorvaneLauncherDlg::OnInitChildrenWnds() {
  const SMainDialogSkin skin = MainDialogSkin(cfg_.ExeDir, Channel().registerSkin);
  for (const SButtonSkin& button : skin.buttons) {
    const int index = IndexOf(kButtonIds, button.id);
    // The age button is kept outside buttons_, so a skin entry whose ID is not in the table goes
    // to it.
    CTranslucentButton& control = index >= 0 ? buttons_[index] : ageButton_;
    control.SetImages(button.images);
  }
  progress_.SetFrameImage(skin.progressFrame);
  progress_.SetBarImage(skin.progressBar);
  for (const SPictureSkin& picture : skin.pictures) {
    const int index = IndexOf(kPictureIds, picture.id);
    if (index >= 0) pictures_[index].SetImages(std::span<const std::wstring>(&picture.path, 1));
  }
  // Controls are registered in drawing order, which mixes the kinds; each ID is therefore looked
  // up in one table after another instead of registering array by array.
  for (int id : MainDialogDrawingOrder()) {
    if (int i = IndexOf(kButtonIds, id); i >= 0) RegisterTranslucentWnd(buttons_[i]);
    else if (int l = IndexOf(kLabelIds, id); l >= 0) RegisterTranslucentWnd(labels_[l]);
    else if (int p = IndexOf(kPictureIds, id); p >= 0) RegisterTranslucentWnd(pictures_[p]);
    else if (id == IDC_PROGRESS) RegisterTranslucentWnd(progress_);
    else if (id == IDC_AGE) RegisterTranslucentWnd(ageButton_);
  }
  for (int id : {IDC_HELP_PROMPT, IDC_HELP_LINK}) {
    // The index is used unchecked because both IDs are in kLabelIds; an ID added to this loop must
    // be added to that table as well.
    CTranslucentStatic& label = labels_[IndexOf(kLabelIds, id)];
    label.SetTextColor(0xFFFFFFFF);
    label.SetTextFont(L"黑体", 12, FontStyleRegular, Unit::Pixel);
  }
  SetButtonClickSound(cfg_.ExeDir + L"click");
}

// ---- start-up ----

bool CNorvaneLauncherDlg::OnInitDialog() {
  CTranslucentDialog::OnInitDialog();
  ReadMacAddress();
  // The reports take their settings from cfg_, so this comes before the first ProcessReport.
  reports_.Configure(cfg_);
  reports_.ProcessReport(0);
  ApplyStartLayout();
  // Must come before StartUpdateMachinery, whose callbacks look the dialog up here and would
  // otherwise be lost.
  g_pCallbackDlg = this;
  if (!RunChannelSteps()) {
    // CloseLauncher may already have set a reason during the channel step; only a stop without one
    // gets the general reason. No timer, query or download has been started by this method at this
    // point.
    if (stop_ == ELauncherStop::None) stop_ = ELauncherStop::StartupStopped;
    NotifyDisplay();
    return false;
  }
  // Read before the query starts, since the ID is one of its parameters; -1 is sent when none is
  // stored.
  ReadLastUsedServerID(server_);
  serverQuery_.Start(cfg_.QueryServerURL, cfg_.ZoneID, server_.LastUsedServerID);
  SetTimer(TIMER_SERVER_QUERY, 100);
  reports_.ProcessReport(1);
  StartUpdateMachinery();
  SetIcon(*bigIcon_, true);
  SetIcon(*smallIcon_, false);
  ApplyDpiLayout();
  return false;
}

void CNorvaneLauncherDlg::ApplyStartLayout() {
  progress_.SetRange(0, 100);
  progress_.SetPos(0);
  // Index 0 is IDC_START by the order of kButtonIds. The button starts disabled.
  buttons_[0].EnableWindow(false);
  ShowControl(IDC_RESERVER, false);
  ShowControl(IDC_SELECT_SERVER_BG, false);
  // Kept in a member because OnStartCommand decides by it again later.
  commandLinePresent_ = !start_.commandLine.empty();
  if (UsesWebLoginLayout(Channel(), commandLinePresent_)) {
    ApplyWebLoginLayout();
  } else {
    ShowControl(IDC_WEB_EMPTY, false);
    ShowControl(IDC_WEB_LOADING, false);
  }
  ApplyLinkButtons();
  ApplyLogos();
  if (Channel().loginPage == ELoginPage::AtStart && webDialogs_ && webDialogs_->HasLoginDialog()) {
    webDialogs_->ShowLoginDialog();
    loginDialogShown_ = true;
  }
}

void CNorvaneLauncherDlg::ApplyWebLoginLayout() {
  ShowControl(IDC_WEB_LITTLE, false);
  ShowControl(IDC_START, false);
  ShowControl(IDC_WEB_LOADING, true);
  if (Control(IDC_LAYOUT_ANCHOR)) {
    const CRect anchor = ControlRect(IDC_LAYOUT_ANCHOR);
    const float s = CNorvaneLauncherApp::Get().DpiScale;
    for (const SAnchorOffset& offset : WebLoginOffsets()) {
      CWnd* control = Control(offset.id);
      if (!control) continue;
      const CRect rect = ControlRect(offset.id);
      // Offsets are unscaled distances to the left of and above the anchor. With scale 1.5, an
      // anchor at x 400 and an offset of 100, the control lands at 400 - 150 = 250; its size stays
      // the same.
      const int x = anchor.left - static_cast<int>(s * static_cast<float>(offset.a));
      const int y = anchor.top - static_cast<int>(s * static_cast<float>(offset.b));
      control->MoveWindow(x, y, rect.Width(), rect.Height(), true);
    }
  }
  SetControlText(IDC_HELP_PROMPT, L"");
  SetControlText(IDC_HELP_LINK, L"");
}

void CNorvaneLauncherDlg::ApplyLinkButtons() {
  static constexpr std::pair<uint32_t, int> kLinks[] = {
      {LINK_FORUM, IDC_FORUM},       {LINK_RECHARGE, IDC_RECHARGE}, {LINK_SERVICE, IDC_SERVICE},
      {LINK_HOMEPAGE, IDC_HOMEPAGE}, {LINK_HELP, IDC_HELP},
  };
  // Each set bit hides one button. Buttons whose bit is clear are left as they are, not shown
  // explicitly.
  const uint32_t hidden = Channel().hiddenLinks;
  for (const auto& [link, id] : kLinks)
    if (hidden & link) ShowControl(id, false);
}

void CNorvaneLauncherDlg::ApplyLogos() {
  // Both logos are hidden first, so each case below only shows what it needs.
  ShowControl(IDC_PLATFORM_LOGO, false);
  ShowControl(IDC_CHANNEL_LOGO, false);
  const ELogos logos = Channel().logos;
  if (logos == ELogos::None) return;
  ShowControl(IDC_PLATFORM_LOGO, true);
  if (logos == ELogos::PlatformAndChannel) {
    ShowControl(IDC_CHANNEL_LOGO, true);
    return;
  }
  // Reached only when the platform logo stands without the channel logo: the three pictures move
  // left together by 60 scaled pixels, which is 75 at scale 1.25.
  const int shift = static_cast<int>(60.0f * CNorvaneLauncherApp::Get().DpiScale);
  for (int id : {IDC_PLATFORM_LOGO, IDC_GAME_LOGO, IDC_PROPAGANDA}) {
    if (CWnd* control = Control(id)) {
      const CRect rect = ControlRect(id);
      control->MoveWindow(rect.left - shift, rect.top, rect.Width(), rect.Height(), true);
    }
  }
}

// The channel's own step, then the first-run lock where the channel keeps
// one (the user key it checks is named after the login's OpenId).
bool CNorvaneLauncherDlg::RunChannelSteps() {
  const SChannelDescriptor& channel = Channel();
  if (channel.startup &&
      !channel.startup({start_.commandLine, cfg_, login_, reports_, userInfo_, userInfoReady_, *this}))
    return false;
  if (channel.firstRunLock) {
    // Runs after the channel's step because it needs the OpenId, which that step may fill in
    // through login_.
    CheckUserKey();
    // The window buttons are only hidden here; OnQuitCommand and OnCancel also refuse to close
    // while firstRun_ is set, which covers the keyboard.
    if (firstRun_) {
      ShowControl(IDC_MINIMIZE, false);
      ShowControl(IDC_CLOSE, false);
    }
  }
  return true;
}

void CNorvaneLauncherDlg::WatchUserInfoRequest() { SetTimer(TIMER_USER_INFO, 100); }

void CNorvaneLauncherDlg::CheckUserKey() {
  // The configuration step creates the user key, so the first run shows only
  // when the key exists but cannot be read.
  if (!RegistryKeyExists(RegistryHive::CurrentUser, kUserInfoKey)) firstRun_ = true;
  // The player's own key is created when missing but does not affect firstRun_, which depends on
  // the parent key alone.
  const std::string subkey = std::string(kUserInfoKey) + "\\" + login_.OpenId;
  if (!RegistryKeyExists(RegistryHive::CurrentUser, subkey)) RegistryCreateKey(RegistryHive::CurrentUser, subkey);
}

void CNorvaneLauncherDlg::StartUpdateMachinery() {
  progressTotal_ = 0;
  progressDone_ = 0;
  // -1 means that no file has been reported yet, since 0 could be a real index.
  progressFile_ = -1;
  progressFileBytes_ = 0;
  updateFinished_ = false;
  updateFailed_ = false;
  repairMode_ = false;
  SetStatusText(L"检测文件更新...");
  // Without a download address there is no downloader and no update timer, and the update counts
  // as finished at once.
  if (!cfg_.DownloadURL.empty()) {
    downloader_ = std::make_unique<AssetArchive::CAssetArchiveManager>(pathMng_);
    if (cfg_.ArchivePublicKey) downloader_->RequireSignature(*cfg_.ArchivePublicKey);
    // A start-up cap wins and is passed on unchanged; otherwise the configured KB value becomes
    // bytes, so 500 gives 512000. Widening to 64 bits before multiplying prevents overflow for
    // large settings.
    downloader_->SetRateCap(start_.rateCap.value_or(uint64_t{cfg_.MaxDownloadKBps} * 1024));
    HandCallbacksToDownloader();
    SetTimer(TIMER_UPDATE, 100);
  } else {
    updateFinished_ = true;
  }
  // The set-up files go into the launcher folder, as the skin and the log do.
  const std::wstring dxFolder =
      start_.dxComponentsFolder.empty() ? cfg_.ExeDir + L"DXComponents\\" : start_.dxComponentsFolder;
  dxInstaller_ = std::make_unique<CDXComponentsInstallHelper>(dxFolder);
  dxInstaller_->SetArchiveSHA256(cfg_.DXComponentsSHA256);
  dxInstaller_->SetArchivePublicKey(cfg_.ArchivePublicKey);
  dxInstaller_->SetMaxArchiveMB(cfg_.MaxDXArchiveMB);
  // Started last, so that the first tick finds the installer with its hash, key and size limit
  // already set.
  SetTimer(TIMER_DX, 100);
}

// The callbacks reach the dialog through g_pCallbackDlg, never through a
// captured pointer, so that one raised during the dialog's destruction finds
// nobody.
void CNorvaneLauncherDlg::HandCallbacksToDownloader() {
  downloader_->SetCallbacks(
      [](uint32_t done, uint32_t total, int32_t file, uint32_t fileBytes) {
        if (CNorvaneLauncherDlg* dlg = g_pCallbackDlg.load()) dlg->OnDownloadProgress(done, total, file, fileBytes);
      },
      [](bool success) {
        if (CNorvaneLauncherDlg* dlg = g_pCallbackDlg.load()) dlg->OnDownloadFinished(success);
      },
      [](const std::string& text) {
        if (CNorvaneLauncherDlg* dlg = g_pCallbackDlg.load()) dlg->OnError(text);
      });
}

// ---- screen scale ----

void CNorvaneLauncherDlg::MoveForDpi(CWnd& control) {
  CRect rect;
  control.GetWindowRect(&rect);
  ScreenToClient(&rect);
  const CNorvaneLauncherApp& app = CNorvaneLauncherApp::Get();
  const CPoint moved = MoveForDpiPoint(rect.TopLeft(), app.DpiScale, app.GetLayoutFactorX(), app.GetLayoutFactorY());
  // Only the position changes: SWP_NOSIZE makes the two zero sizes ignored, and SWP_NOZORDER keeps
  // the stacking.
  control.SetWindowPos(nullptr, moved.x, moved.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CNorvaneLauncherDlg::ApplyDpiLayout() {
  // Each move starts from the control's current position, so this must run once and after
  // ApplyStartLayout; a second run would move the controls again from where the first one left
  // them.
  if (CNorvaneLauncherApp::Get().DpiScale == 1.0f) return;
  for (CTranslucentButton& button : buttons_) MoveForDpi(button);
  MoveForDpi(progress_);
  for (CTranslucentStatic& label : labels_) MoveForDpi(label);
  for (CTranslucentImage& picture : pictures_) MoveForDpi(picture);
  MoveForDpi(ageButton_);
}

// ---- messages and commands ----

LRESULT CNorvaneLauncherDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      // Created with the window, so that ApplyStartLayout can already ask for the login dialog.
      // webDialogs_ stays null without a factory, which is why each use tests it.
      if (start_.webDialogs) webDialogs_ = start_.webDialogs();
      if (webDialogs_) webDialogs_->CreateDialogs(*this, WideToAnsiOrEmpty(cfg_.Web));
      return CTranslucentDialog::WindowProc(message, wParam, lParam);
    }
    case WM_MOVE: {
      const LRESULT result = CTranslucentDialog::WindowProc(message, wParam, lParam);
      // The macros keep the sign of the packed coordinates, so a window on a monitor left of or
      // above the primary one still gives correct negative values.
      if (webDialogs_) webDialogs_->MoveTo(CPoint{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return result;
    }
    case WM_DESTROY: {
      // Teardown order matters: the timers stop first so that no tick meets a released downloader
      // or installer, and the downloader is shut down before it is deleted.
      for (UINT_PTR id : {TIMER_USER_INFO, TIMER_SERVER_QUERY, TIMER_UPDATE, TIMER_DX}) KillTimer(id);
      if (downloader_) {
        downloader_->Shutdown();
        downloader_.reset();
      }
      dxInstaller_.reset();
      // Each wait is limited to one second, so two hanging requests delay the closing by about two
      // seconds at most.
      serverQuery_.WaitFor(1000);
      userInfo_.WaitFor(1000);
      const LRESULT result = CTranslucentDialog::WindowProc(message, wParam, lParam);
      if (webDialogs_) webDialogs_->Forget();
      return result;
    }
    case WM_STATUS_TEXT:
      OnStatusText();
      return 0;
    case WM_HALL_EVENT:
      OnHallEvents();
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      // The observer comes after OnTimer and so sees the state this tick has produced.
      if (observer_) observer_->OnTick(*this);
      return 0;
    case WM_SYSCOMMAND:
      // The player cannot move the main window: the web pages sit on it.
      if ((wParam & 0xFFF0) == SC_MOVE) return 0;
      return CTranslucentDialog::WindowProc(message, wParam, lParam);
    default:
      return CTranslucentDialog::WindowProc(message, wParam, lParam);
  }
}

bool CNorvaneLauncherDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case IDC_START: OnStartCommand(); return true;
    case IDC_REPAIR: StartRepair(); return true;
    case IDC_CLOSE:
    // Cancel takes the same way as the close button, so it also meets the first-run lock and sends
    // the exit reports.
    case IDCANCEL: OnQuitCommand(); return true;
    case IDC_MINIMIZE: ShowWindow(SW_MINIMIZE); return true;
    case IDC_FORUM: OpenLink(cfg_.Forum); return true;
    case IDC_RECHARGE: OpenLink(cfg_.Recharge); return true;
    case IDC_SERVICE: OpenLink(cfg_.Service); return true;
    case IDC_HOMEPAGE: OpenLink(cfg_.Website); return true;
    case IDC_HELP: OnHelpCommand(); return true;
    case IDC_RESERVER: OnSelectServer(); return true;
    case IDC_AGE: Platform::MessageBox(this, kAgeNoticeText, {}, MB_OK); return true;
    default: return CTranslucentDialog::OnCommand(wParam, lParam);
  }
}

void CNorvaneLauncherDlg::OpenLink(const std::string& address) {
  SShellExecuteInfo info;
  info.verb = L"open";
  info.file = AnsiToWideOrEmpty(address);
  info.show = SW_SHOWNORMAL;
  const SShellExecuteResult result = ShellExecute(info);
  // An empty address is still tried, but its failure is not logged, as a link may simply not be
  // configured.
  if (result.status != ShellStatus::Ok && !address.empty())
    LOG_WARNING("opening %s failed: %s", address.c_str(), result.error.c_str());
}

void CNorvaneLauncherDlg::OnHelpCommand() {
  // helpLink is a pointer to a member of the configuration, so the channel selects which
  // configured address the help button opens.
  OpenLink(cfg_.*Channel().helpLink);
}

void CNorvaneLauncherDlg::OnStartCommand() {
  if (!ReadyToStart()) return;  // the button is disabled; Enter and callers alike
  const EStartCommand command = Channel().startCommand;
  if (command == EStartCommand::AskHall) {
    // The hall grants a connection for the client first (OnHallMessage).
    Hall::SHallMsg request;
    request.id = Hall::HALL_MSG_NEW_CONNECTION;
    request.length = 0;
    // The client is not started here; the flag records that a request is pending and is set only
    // when sending it succeeded.
    if (Tencent_SendMsgToGame(hallObject_, &request)) hallStartAsked_ = true;
    return;
  }
  // On such a channel the button does nothing when the launcher was itself started with a command
  // line.
  if (command == EStartCommand::StartClientWithoutCommandLine && commandLinePresent_) return;
  StartClient();
}

void CNorvaneLauncherDlg::OnQuitCommand() {
  // Tested before any report is sent, so a refused attempt to quit leaves no trace in the reports.
  if (firstRun_) return;
  reports_.ProcessReport(404);
  if (!updateFinished_) reports_.ProcessReport_360("game_download_exit", login_.UserName);
  g_pLauncherDlg = nullptr;
  OnCancel();
  // A blocking transfer may still be inside the HTTP library; give it about a
  // second, then end at once rather than clean the library up under it.
  for (int i = 0; i < 100; ++i) {
    // Checked every 10 ms, up to 100 times. Without a running transfer the first pass returns at
    // once and the normal shutdown goes on.
    if (!AssetArchive::InHttpCall.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LOG_WARNING("a transfer is still running after 1 s; the launcher ends at once");
  // Comes after the last log line and before the process ends.
  ReleaseLogSystem();
  EndProcessNow(0);
}

void CNorvaneLauncherDlg::EndRun(int result) {
  // Gives reports still being sent up to 5 seconds before the dialog ends.
  reports_.WaitReportThreads(5000);
  EndDialog(result);
}

void CNorvaneLauncherDlg::OnCancel() {
  reports_.WaitReportThreads(5000);
  // Repeats the test of OnQuitCommand because a cancel can reach this method without passing
  // through it.
  if (firstRun_) return;
  EndDialog(IDCANCEL);
  // Called only after EndDialog and only on this path; EndRun does not call it, so runs ended by
  // OnOK, CloseLauncher or EndConsoleRun skip the channel's closing step.
  if (auto afterClose = Channel().afterClose) afterClose();
}

void CNorvaneLauncherDlg::OnOK() { EndRun(IDOK); }

void CNorvaneLauncherDlg::EndConsoleRun(int result) {
  // Cleared before EndRun, whose wait for the reports can take seconds, so that code looking up
  // the dialog meanwhile finds none.
  g_pLauncherDlg = nullptr;
  EndRun(result);
}
