// The main dialog as a window: controls, skin, start-up layout, commands and
// the run's display. The server page lives in NorvaneLauncherStart.cpp.
#include "Launcher/App/NorvaneLauncherDlg.h"

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/App/AppIcon.h"
#include "Platform/System/Process.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

using namespace Platform;

std::atomic<CNorvaneLauncherDlg*> g_pLauncherDlg{nullptr};
std::atomic<CNorvaneLauncherDlg*> g_pCallbackDlg{nullptr};

namespace {

// The controls in member order: buttons_, labels_ and pictures_.
constexpr int kButtonIds[10] = {IDC_START,    IDC_REPAIR, IDC_FORUM,   IDC_RECHARGE, IDC_SERVICE,
                                IDC_HOMEPAGE, IDC_CLOSE,  IDC_MINIMIZE, IDC_RESERVER, IDC_HELP};
constexpr int kLabelIds[7] = {IDC_STATUS,  IDC_SERVER_NAME, IDC_VERSION,  IDC_NOTEXT,
                              IDC_PERCENT, IDC_HELP_PROMPT, IDC_HELP_LINK};
constexpr int kPictureIds[10] = {IDC_CURRENT_SELECTION, IDC_INPUT_BOX,    IDC_WEB_LITTLE, IDC_WEB_EMPTY,
                                 IDC_WEB_LOADING,       IDC_CHANNEL_LOGO, IDC_PLATFORM_LOGO,
                                 IDC_GAME_LOGO,         IDC_PROPAGANDA,   IDC_SELECT_SERVER_BG};

template <size_t N>
int IndexOf(const int (&ids)[N], int id) {
  for (size_t i = 0; i < N; ++i)
    if (ids[i] == id) return static_cast<int>(i);
  return -1;
}

// The sizes desktops ask for most: 48 px in task switchers, 16 px in lists.
constexpr int kBigIconPx = 48;
constexpr int kSmallIconPx = 16;

std::wstring PercentText(uint32_t percent) { return std::to_wstring(percent) + L"%"; }

SLauncherRunStart RunStart(const SLauncherStart& start) {
  return {start.exePath, start.commandLine, start.dxComponentsFolder, start.rateCap};
}

}  // namespace

CNorvaneLauncherDlg::CNorvaneLauncherDlg(SLauncherStart start)
    : CTranslucentDialog(IDD_NORVANELAUNCHER_DIALOG), start_(std::move(start)), run_(RunStart(start_), *this) {
  RegisterDialogTemplate(MainDialogTemplate());
  bigIcon_ = PaintAppIcon(kBigIconPx);
  smallIcon_ = PaintAppIcon(kSmallIconPx);
  run_.AddObserver(this);
  g_pLauncherDlg = this;
}

CNorvaneLauncherDlg::~CNorvaneLauncherDlg() {
  if (IsWindow()) DestroyWindow();
  run_.Shutdown();
  SetButtonClickSound({});
  CNorvaneLauncherDlg* self = this;
  g_pLauncherDlg.compare_exchange_strong(self, nullptr);
  self = this;
  g_pCallbackDlg.compare_exchange_strong(self, nullptr);
}

// ---- the run's host ----

void CNorvaneLauncherDlg::PostToRun(ERunPost what) {
  switch (what) {
    case ERunPost::StatusText: PostMessage(WM_STATUS_TEXT, 0, 0); break;
    case ERunPost::HallEvents: PostMessage(WM_HALL_EVENT, 0, 0); break;
    case ERunPost::RepairFinished: PostMessage(WM_REPAIR_FINISHED, 0, 0); break;
  }
}

void CNorvaneLauncherDlg::OnRunEnding() { g_pLauncherDlg = nullptr; }

int CNorvaneLauncherDlg::ShowRunMessageBox(const std::wstring& text) {
  return Platform::MessageBox(IsWindow() ? this : nullptr, text, {}, MB_OK);
}

bool CNorvaneLauncherDlg::SetBackground(const std::wstring& imagePath) {
  if (CTranslucentDialog::SetBackground(imagePath)) return true;
  // Without its background there is no window to show: the player, who
  // would see nothing at all, is told why the launcher ends.
  Platform::MessageBox(nullptr, L"加载图片失败：" + imagePath, {}, MB_OK);
  return false;
}

// ---- the run's display ----

void CNorvaneLauncherDlg::OnStatusChanged(CLauncherRun& run) {
  SetControlText(IDC_STATUS, run.StatusText());
  RequestRedraw();
}

void CNorvaneLauncherDlg::OnProgressChanged(CLauncherRun& run) {
  progress_.SetRange(0, 100);
  progress_.SetPos(static_cast<int>(run.Progress()));
  SetControlText(IDC_PERCENT, PercentText(run.Progress()));
}

void CNorvaneLauncherDlg::OnPhaseChanged(CLauncherRun& run) {
  buttons_[0].EnableWindow(run.StartEnabled());
  if (run.DxPhase() != DX_PHASE_DONE) return;
  ShowControl(IDC_RESERVER, true);
  ShowLoginWhenReady();
}

// The web login layout's page waits until the client is ready.
void CNorvaneLauncherDlg::ShowLoginWhenReady() {
  if (UsesWebLoginLayout(Channel(), run_.CommandLinePresent()) && webDialogs_ && webDialogs_->HasLoginDialog() &&
      !loginDialogShown_) {
    webDialogs_->ShowLoginDialog();
    loginDialogShown_ = true;
  }
}

void CNorvaneLauncherDlg::OnServerLabelChanged(CLauncherRun& run) {
  SetControlText(IDC_SERVER_NAME, run.ServerLabel());
}

void CNorvaneLauncherDlg::OnVersionChanged(CLauncherRun& run) { SetControlText(IDC_VERSION, run.VersionLabel()); }

void CNorvaneLauncherDlg::OnCloseCommandsChanged(CLauncherRun&, bool shown) {
  ShowControl(IDC_MINIMIZE, shown);
  ShowControl(IDC_CLOSE, shown);
}

void CNorvaneLauncherDlg::OnHallShowWindow(CLauncherRun&, bool show) { ShowWindow(show ? SW_SHOW : SW_HIDE); }

void CNorvaneLauncherDlg::OnHallTopmost(CLauncherRun&) {
  SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// ---- controls ----

void CNorvaneLauncherDlg::DoDataExchange() {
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
    ScreenToClient(&rect);
  }
  return rect;
}

void CNorvaneLauncherDlg::RequestRedraw() { PostMessage(WM_TRANSLUCENT_UPDATE, 0, 0); }

void CNorvaneLauncherDlg::OnInitChildrenWnds() {
  const SMainDialogSkin skin = MainDialogSkin(Config().ExeDir, Channel().registerSkin);
  for (const SButtonSkin& button : skin.buttons) {
    const int index = IndexOf(kButtonIds, button.id);
    CTranslucentButton& control = index >= 0 ? buttons_[index] : ageButton_;
    control.SetImages(button.images);
  }
  progress_.SetFrameImage(skin.progressFrame);
  progress_.SetBarImage(skin.progressBar);
  for (const SPictureSkin& picture : skin.pictures) {
    const int index = IndexOf(kPictureIds, picture.id);
    if (index >= 0) pictures_[index].SetImages(std::span<const std::wstring>(&picture.path, 1));
  }
  for (int id : MainDialogDrawingOrder()) {
    if (int i = IndexOf(kButtonIds, id); i >= 0) RegisterTranslucentWnd(buttons_[i]);
    else if (int l = IndexOf(kLabelIds, id); l >= 0) RegisterTranslucentWnd(labels_[l]);
    else if (int p = IndexOf(kPictureIds, id); p >= 0) RegisterTranslucentWnd(pictures_[p]);
    else if (id == IDC_PROGRESS) RegisterTranslucentWnd(progress_);
    else if (id == IDC_AGE) RegisterTranslucentWnd(ageButton_);
  }
  for (int id : {IDC_HELP_PROMPT, IDC_HELP_LINK}) {
    CTranslucentStatic& label = labels_[IndexOf(kLabelIds, id)];
    label.SetTextColor(0xFFFFFFFF);
    label.SetTextFont(L"黑体", 12, FontStyleRegular, Unit::Pixel);
  }
  SetButtonClickSound(Config().ExeDir + L"click");
  // The web engine is loaded, and starts its processes, for the first page,
  // which takes longer than a click: the engine and its network process
  // start while the player's pointer rests on the server button, and the
  // page comes quicker after the click.
  buttons_[IndexOf(kButtonIds, IDC_RESERVER)].SetHoverHandler([this] {
    if (webDialogs_) webDialogs_->PrepareServerPage();
  });
}

// ---- start-up ----

// Only what the first frame shows happens before it: the skin, the layout
// and the icons. The web engine and the run (reports, requests, timers)
// start once the window is on screen (OnFirstFrameShown), in the order they
// always had.
bool CNorvaneLauncherDlg::OnInitDialog() {
  CTranslucentDialog::OnInitDialog();
  ApplyStartLayout();
  g_pCallbackDlg = this;
  SetIcon(*bigIcon_, true);
  SetIcon(*smallIcon_, false);
  ApplyDpiLayout();
  // The widget kit composed the window before the layout above hid and moved
  // controls; the window is shown after this returns, with this frame.
  UpdateView();
  // A display may map the window where nobody looks and never draw it; the
  // update must not wait for the player to find it.
  SetTimer(kFirstFrameTimer, kFirstFrameWaitMs);
  return false;
}

// Once, from whichever comes first: the display's first frame or the wait
// for it running out.
void CNorvaneLauncherDlg::GoOnAfterFirstFrame(bool shown) {
  if (firstFrameShown_ || !IsWindow()) return;
  firstFrameShown_ = true;
  KillTimer(kFirstFrameTimer);
  OnFirstFrameShown(shown);
}

void CNorvaneLauncherDlg::OnFirstFrameShown(bool shown) {
  if (shown)
    LOG_INFO("first composed frame on screen %.3f s after the process started (monotonic %.6f)",
             SecondsSinceProcessStart(), MonotonicSeconds());
  else
    LOG_WARNING("the display has not shown the window %u ms after it was made; the launcher goes on without it",
             kFirstFrameWaitMs);
  CreateWebDialogs();
  if (Channel().loginPage == ELoginPage::AtStart && webDialogs_ && webDialogs_->HasLoginDialog()) {
    webDialogs_->ShowLoginDialog();
    loginDialogShown_ = true;
  }
  run_.Start();
}

// Hidden until the run shows them. The login page is loaded only on a channel
// that shows it: the web engine is loaded, and starts its helper processes,
// for the first page, and a launcher whose player never opens a page needs
// neither.
void CNorvaneLauncherDlg::CreateWebDialogs() {
  if (start_.webDialogs) webDialogs_ = start_.webDialogs();
  if (!webDialogs_) return;
  const bool showsLogin =
      Channel().loginPage == ELoginPage::AtStart || UsesWebLoginLayout(Channel(), run_.CommandLinePresent());
  webDialogs_->CreateDialogs(*this, showsLogin ? WideToAnsiOrEmpty(Config().Web) : std::string());
}

void CNorvaneLauncherDlg::ApplyStartLayout() {
  progress_.SetRange(0, 100);
  progress_.SetPos(0);
  buttons_[0].EnableWindow(false);
  ShowControl(IDC_RESERVER, false);
  ShowControl(IDC_SELECT_SERVER_BG, false);
  if (UsesWebLoginLayout(Channel(), run_.CommandLinePresent())) {
    ApplyWebLoginLayout();
  } else {
    ShowControl(IDC_WEB_EMPTY, false);
    ShowControl(IDC_WEB_LOADING, false);
  }
  ApplyLinkButtons();
  ApplyLogos();
}

void CNorvaneLauncherDlg::ApplyWebLoginLayout() {
  ShowControl(IDC_WEB_LITTLE, false);
  ShowControl(IDC_START, false);
  ShowControl(IDC_WEB_LOADING, true);
  if (Control(IDC_LAYOUT_ANCHOR)) {
    const CRect anchor = ControlRect(IDC_LAYOUT_ANCHOR);
    const float s = start_.scale.dpi;
    for (const SAnchorOffset& offset : WebLoginOffsets()) {
      CWnd* control = Control(offset.id);
      if (!control) continue;
      const CRect rect = ControlRect(offset.id);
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
  const uint32_t hidden = Channel().hiddenLinks;
  for (const auto& [link, id] : kLinks)
    if (hidden & link) ShowControl(id, false);
}

void CNorvaneLauncherDlg::ApplyLogos() {
  ShowControl(IDC_PLATFORM_LOGO, false);
  ShowControl(IDC_CHANNEL_LOGO, false);
  const ELogos logos = Channel().logos;
  if (logos == ELogos::None) return;
  ShowControl(IDC_PLATFORM_LOGO, true);
  if (logos == ELogos::PlatformAndChannel) {
    ShowControl(IDC_CHANNEL_LOGO, true);
    return;
  }
  const int shift = static_cast<int>(60.0f * start_.scale.dpi);
  for (int id : {IDC_PLATFORM_LOGO, IDC_GAME_LOGO, IDC_PROPAGANDA}) {
    if (CWnd* control = Control(id)) {
      const CRect rect = ControlRect(id);
      control->MoveWindow(rect.left - shift, rect.top, rect.Width(), rect.Height(), true);
    }
  }
}

// ---- screen scale ----

void CNorvaneLauncherDlg::MoveForDpi(CWnd& control) {
  CRect rect;
  control.GetWindowRect(&rect);
  ScreenToClient(&rect);
  const SScreenScale& scale = start_.scale;
  const CPoint moved = MoveForDpiPoint(rect.TopLeft(), scale.dpi, scale.factorX, scale.factorY);
  control.SetWindowPos(nullptr, moved.x, moved.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CNorvaneLauncherDlg::ApplyDpiLayout() {
  if (start_.scale.dpi == 1.0f) return;
  for (CTranslucentButton& button : buttons_) MoveForDpi(button);
  MoveForDpi(progress_);
  for (CTranslucentStatic& label : labels_) MoveForDpi(label);
  for (CTranslucentImage& picture : pictures_) MoveForDpi(picture);
  MoveForDpi(ageButton_);
}

// ---- messages and commands ----

LRESULT CNorvaneLauncherDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_FIRSTFRAMESHOWN:
      GoOnAfterFirstFrame(true);
      return 0;
    case WM_MOVE: {
      const LRESULT result = CTranslucentDialog::WindowProc(message, wParam, lParam);
      if (webDialogs_) webDialogs_->MoveTo(CPoint{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return result;
    }
    case WM_DESTROY: {
      run_.Shutdown();
      const LRESULT result = CTranslucentDialog::WindowProc(message, wParam, lParam);
      if (webDialogs_) webDialogs_->Forget();
      return result;
    }
    case WM_STATUS_TEXT:
      run_.OnPosted(ERunPost::StatusText);
      return 0;
    case WM_HALL_EVENT:
      run_.OnPosted(ERunPost::HallEvents);
      return 0;
    case WM_REPAIR_FINISHED:
      run_.OnPosted(ERunPost::RepairFinished);
      return 0;
    case WM_TIMER:
      if (wParam == kFirstFrameTimer)
        GoOnAfterFirstFrame(false);
      else
        run_.OnTimer(static_cast<uint32_t>(wParam));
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
    case IDC_PROGRESS: run_.OnPauseCommand(); return true;
    case IDC_CLOSE:
    case IDCANCEL: OnQuitCommand(); return true;
    case IDC_MINIMIZE: ShowWindow(SW_MINIMIZE); return true;
    case IDC_FORUM: OpenLink(Config().Forum); return true;
    case IDC_RECHARGE: OpenLink(Config().Recharge); return true;
    case IDC_SERVICE: OpenLink(Config().Service); return true;
    case IDC_HOMEPAGE: OpenLink(Config().Website); return true;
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
  if (result.status != ShellStatus::Ok && !address.empty())
    LOG_WARNING("opening %s failed: %s", address.c_str(), result.error.c_str());
}

void CNorvaneLauncherDlg::OnHelpCommand() {
  OpenLink(Config().*Channel().helpLink);
}

void CNorvaneLauncherDlg::EndWithReports(int result) {
  run_.Reports().WaitReportThreads(5000);
  EndDialog(result);
}

// The window's own close (Escape): as the run's close, which also decides
// whether the first run may be left.
void CNorvaneLauncherDlg::OnCancel() { run_.Cancel(); }

void CNorvaneLauncherDlg::OnOK() { EndWithReports(IDOK); }
