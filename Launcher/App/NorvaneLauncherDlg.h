#pragma once
// The launcher's main window: the skinned dialog that shows the run
// (CLauncherRun) - channel start-up, the server query, the resource update,
// the runtime components and the start of the game client - and sends it the
// player's commands. The dialog hosts the run: its timers and posted work
// run on the dialog's window.
//
// Threads: the dialog, its timers and every handler run on the GUI thread.
// Workers reach it only through the run's host calls PostToRun,
// RequestRedraw and ShowRunMessageBox (posted messages; a message box blocks
// only the calling thread), and through g_pLauncherDlg / g_pCallbackDlg,
// which lead the web pages' callbacks here and are cleared before the dialog
// closes, so late callers drop their results.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Launcher/Core/LauncherRun.h"
#include "Launcher/App/LauncherWindow.h"
#include "Launcher/App/MainDialogLayout.h"
#include "Launcher/App/WebDialogHost.h"
#include "UI/TranslucentButton.h"
#include "UI/TranslucentDialog.h"
#include "UI/TranslucentImage.h"
#include "UI/TranslucentProgressBar.h"
#include "UI/TranslucentStatic.h"

constexpr Platform::UINT WM_STATUS_TEXT = Platform::WM_USER + 101;
// The hall's events waiting for the GUI thread (the run's hall queue).
constexpr Platform::UINT WM_HALL_EVENT = Platform::WM_USER + 102;
// A repair ended on the downloader's thread: start is offered again.
constexpr Platform::UINT WM_REPAIR_FINISHED = Platform::WM_USER + 103;

// Everything the dialog is given from outside: where it runs, what it was
// started with and the screen it shows on.
struct SLauncherStart {
  std::string exePath;      // empty: the running executable
  std::string commandLine;  // the command-line tail the channel parsers read
  WebDialogHostFactory webDialogs = nullptr;
  // Where the runtime-components archive is extracted; empty: "DXComponents"
  // in the launcher folder.
  std::wstring dxComponentsFolder;
  SScreenScale scale;
  // The download's cap in bytes per second from the command line; none:
  // Launcher.cfg's MaxDownloadKBps.
  std::optional<uint64_t> rateCap;
};

class CNorvaneLauncherDlg : public CTranslucentDialog, public ILauncherRunHost, public ILauncherRunObserver {
 public:
  explicit CNorvaneLauncherDlg(SLauncherStart start);
  ~CNorvaneLauncherDlg() override;

  // Reads Launcher.cfg and the registry; false when the launcher cannot run.
  bool InitCfg() { return run_.InitCfg(); }

  // The run this dialog shows and hosts.
  CLauncherRun& Run() { return run_; }
  const CLauncherRun& Run() const { return run_; }

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // Commands.
  void OnStartCommand() { run_.OnStartCommand(); }
  void OnQuitCommand() { run_.OnQuitCommand(); }
  void StartRepair() { run_.StartRepair(); }
  void OnSelectServer();
  // The server page's selection text (fnSelectGameServer).
  void OnServerSelected(const std::string& text);
  // The web login page's notice (fnEnterGame).
  void OnLoginSuccessFromWeb(const std::string& text) { run_.OnLoginSuccessFromWeb(text); }
  // The start button is visible and enabled: a web page's Enter may start.
  bool CanLaunch() const { return IsControlVisible(IDC_START) && IsControlEnabled(IDC_START); }

  void ApplyDpiLayout();

  // ILauncherRunHost
  void SetRunTimer(uint32_t id, uint32_t periodMs) override { SetTimer(id, periodMs); }
  void KillRunTimer(uint32_t id) override { KillTimer(id); }
  void PostToRun(ERunPost what) override;
  void RequestRedraw() override;
  int ShowRunMessageBox(const std::wstring& text) override;
  bool SetBackground(const std::wstring& imagePath) override;
  void* OwnerWindow() const override { return NativeHandle(); }
  void OnRunEnding() override;
  void CloseRun(bool started) override { EndDialog(started ? Platform::IDOK : Platform::IDCANCEL); }

  // ILauncherRunObserver
  void OnStatusChanged(CLauncherRun& run) override;
  void OnProgressChanged(CLauncherRun& run) override;
  void OnPhaseChanged(CLauncherRun& run) override;
  void OnServerLabelChanged(CLauncherRun& run) override;
  void OnVersionChanged(CLauncherRun& run) override;
  void OnCloseCommandsChanged(CLauncherRun& run, bool shown) override;
  void OnHallShowWindow(CLauncherRun& run, bool show) override;
  void OnHallTopmost(CLauncherRun& run) override;

  // --- the run's state, for the web pages and tests (GUI thread) ---
  const SLauncherConfig& Config() const { return run_.Config(); }
  const SChannelDescriptor& Channel() const { return run_.Channel(); }
  SChannelLogin& Login() { return run_.Login(); }
  const SServerState& Server() const { return run_.Server(); }
  const SScreenScale& Scale() const { return start_.scale; }
  std::wstring ControlText(int id) const;
  int ProgressPosition() const { return progress_.GetPos(); }
  bool IsControlVisible(int id) const;
  bool IsControlEnabled(int id) const;
  Platform::CRect ControlRect(int id) const;  // client coordinates
  bool LoginDialogShown() const { return loginDialogShown_; }
  IWebDialogHost* WebDialogs() const { return webDialogs_.get(); }

 protected:
  Platform::LRESULT WindowProc(Platform::UINT message, Platform::WPARAM wParam,
                               Platform::LPARAM lParam) override;
  bool OnCommand(Platform::WPARAM wParam, Platform::LPARAM lParam) override;
  void DoDataExchange() override;
  void OnInitChildrenWnds() override;

 private:
  // Start-up (OnInitDialog) steps.
  void ApplyStartLayout();
  void ApplyWebLoginLayout();
  void ApplyLinkButtons();
  void ApplyLogos();
  void MoveForDpi(Platform::CWnd& control);
  void ShowLoginWhenReady();
  // The window is on screen: the web page dialogs, then the run.
  void GoOnAfterFirstFrame(bool shown);
  void OnFirstFrameShown(bool shown);
  void CreateWebDialogs();

  // Commands and links.
  void OpenLink(const std::string& address);
  void OnHelpCommand();
  void EndWithReports(int result);

  void SetControlText(int id, const std::wstring& text);
  void ShowControl(int id, bool show);
  Platform::CWnd* Control(int id) const;

  const SLauncherStart start_;
  // The application icon, painted at construction; the window takes it when
  // it initialises (the big one for task switchers, the small one for lists).
  std::unique_ptr<Platform::Bitmap> bigIcon_, smallIcon_;
  std::unique_ptr<IWebDialogHost> webDialogs_;
  bool loginDialogShown_ = false;
  bool firstFrameShown_ = false;
  // The web pages and the run wait for the first frame this long at most
  // (a timer of the dialog's own, beside the run's ELauncherTimer ids).
  static constexpr uint32_t kFirstFrameTimer = 900;
  static constexpr uint32_t kFirstFrameWaitMs = 3000;

  // Controls.
  CTranslucentButton buttons_[10];
  CTranslucentButton ageButton_;
  CTranslucentProgressBar progress_;
  CTranslucentStatic labels_[7];
  CTranslucentImage pictures_[10];

  // Last: it goes first, while the window and the controls it reaches exist.
  CLauncherRun run_;
};

// The dialog that workers report to; cleared before it closes.
extern std::atomic<CNorvaneLauncherDlg*> g_pLauncherDlg;
// The dialog the web pages reach; set during start-up and kept.
extern std::atomic<CNorvaneLauncherDlg*> g_pCallbackDlg;
