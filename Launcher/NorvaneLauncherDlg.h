#pragma once
// The launcher's main window: the skinned dialog that drives the whole run -
// channel start-up, the server query, the resource update, the runtime
// components, and the start of the game client.
//
// Threads: the dialog, its timers and every handler run on the GUI thread.
// Workers reach it only through
// - SetStatusText (the text under StatusTextLock, then a posted message),
// - the progress values and UpdateFailed (atomics the timers read),
// - OnError (any thread; its message box blocks only the calling thread),
// - g_pLauncherDlg / g_pCallbackDlg, which lead callbacks here and are
//   cleared before the dialog closes, so late workers drop their results.
// The server query and the user-information request are background tasks
// whose results the timers collect on the GUI thread.
// The hall's handler calls arrive on the hall library's thread; they only
// queue the event (HallEvents, under hallMutex_; messages bounded by
// kMaxQueuedHallMessages) and post WM_HALL_EVENT, and the GUI thread reacts.
// The handler is removed before the dialog goes.
//
// The client starts only from a current, complete installation - when the
// start command would be enabled (ReadyToStart) - and once per run. The web
// login page's notice and the hall's grant may come earlier: the request
// then waits (one at most) and runs at the first tick that finds the
// launcher ready, or is refused with the status text when the run can no
// longer get there. A grant the launcher did not ask for is ignored.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreBase/Source/PathMng.h"
#include "Launcher/ChannelParams.h"
#include "Launcher/Channels/ChannelDescriptor.h"
#include "Launcher/LauncherConfig.h"
#include "Launcher/LauncherHost.h"
#include "Launcher/MainDialogLayout.h"
#include "Launcher/Reports.h"
#include "Launcher/ServerInfo.h"
#include "Launcher/UserInfoRequest.h"
#include "Launcher/WebDialogHost.h"
#include "Platform/System/DynamicLibrary.h"
#include "Platform/Vendor/Hall/HallAbi.h"
#include "UI/TranslucentButton.h"
#include "UI/TranslucentDialog.h"
#include "UI/TranslucentImage.h"
#include "UI/TranslucentProgressBar.h"
#include "UI/TranslucentStatic.h"

namespace AssetArchive {
class CAssetArchiveManager;
}
class CDXComponentsInstallHelper;

constexpr Platform::UINT WM_STATUS_TEXT = Platform::WM_USER + 101;
// The hall's reactions waiting for the GUI thread (see HallEvents).
constexpr Platform::UINT WM_HALL_EVENT = Platform::WM_USER + 102;
// The hall sends a handful of messages in a run (show, hide, topmost, one
// answer per start request); 64 outlast any burst while the GUI thread is
// held (a message box), and keep the queue under 64 x 64 KiB of payload.
// Further messages are dropped until the GUI thread has caught up; the
// connection's own events (failed, lost) are always queued.
constexpr size_t kMaxQueuedHallMessages = 64;

enum ELauncherTimer : Platform::UINT_PTR {
  TIMER_USER_INFO = 1,
  TIMER_SERVER_QUERY = 100,
  TIMER_UPDATE = 200,
  TIMER_DX = 300,
};

enum EDxPhase : int32_t {
  DX_PHASE_WAIT_UPDATE = 0,
  DX_PHASE_CHECK = 1,
  DX_PHASE_PRESENT = 2,
  DX_PHASE_DOWNLOADING = 3,
  DX_PHASE_INSTALLING = 5,
  DX_PHASE_INSTALLED = 6,
  DX_PHASE_FAILED = 7,
  DX_PHASE_READY = 8,
  DX_PHASE_DONE = 9,
};

// Why the run cannot go on without the player (console mode turns it into
// its exit status); None while the run goes on or has succeeded.
enum class ELauncherStop { None, StartupStopped, UpdateFailed, DownloaderFailed, DxFailed, StartFailed };

// What the dialog tells an observer (console mode), on the GUI thread.
class ILauncherObserver {
 public:
  virtual ~ILauncherObserver() = default;
  // The status line, the percentage or the progress bar changed.
  virtual void OnDisplayChanged(CNorvaneLauncherDlg& dialog) = 0;
  // After every tick of the dialog's timers.
  virtual void OnTick(CNorvaneLauncherDlg& dialog) = 0;
};

// Everything the dialog is given from outside: where it runs and what it was
// started with.
struct SLauncherStart {
  std::string exePath;      // empty: the running executable
  std::string commandLine;  // the command-line tail the channel parsers read
  WebDialogHostFactory webDialogs = nullptr;
  // Where the runtime-components archive is extracted; empty: "DXComponents"
  // in the launcher folder.
  std::wstring dxComponentsFolder;
  // The download's cap in bytes per second from the command line; none:
  // Launcher.cfg's MaxDownloadKBps.
  std::optional<uint64_t> rateCap;
};

class CNorvaneLauncherDlg : public CTranslucentDialog,
                            public IChannelStartupHost,
                            public Hall::IClientProcMsgEventHandler {
 public:
  explicit CNorvaneLauncherDlg(SLauncherStart start);
  ~CNorvaneLauncherDlg() override;

  // Reads Launcher.cfg and the registry; false when the launcher cannot run.
  bool InitCfg();

  // ILauncherHost
  void SetStatusText(const std::wstring& text) override;
  void ShowMessageBox(const std::wstring& text) override;
  void CloseLauncher() override;
  bool SetBackground(const std::wstring& imagePath) override;
  // IChannelStartupHost
  bool ConnectHall() override { return Tencent_ConnectHall(); }
  void WatchUserInfoRequest() override;

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  // Commands.
  void OnStartCommand();
  void OnQuitCommand();
  void StartRepair();
  void OnSelectServer();
  // The server page's selection text (fnSelectGameServer).
  void OnServerSelected(const std::string& text);
  // The web login page's notice (fnEnterGame).
  void OnLoginSuccessFromWeb(const std::string& text);
  bool StartClient();
  // The start command's own condition: the update finished without an error
  // (no repair running) and the runtime components are ready.
  bool ReadyToStart() const;
  // The start button is visible and enabled: a web page's Enter may start.
  bool CanLaunch() const { return IsControlVisible(IDC_START) && IsControlEnabled(IDC_START); }

  // The downloader's callbacks.
  void OnDownloadProgress(uint32_t done, uint32_t total, int32_t file, uint32_t fileBytes);
  void OnDownloadFinished(bool success);
  void OnError(const std::string& text);

  void ApplyDpiLayout();

  // The hall's handler calls (any thread).
  void OnConnectSucc(int32_t hallVersion) override;
  void OnConnectFailed(int32_t reason, int32_t detail) override;
  void OnConnectionDestroyed(int32_t reason) override;
  void OnReceiveMsg(int32_t size, int32_t id, const void* bytes) override;
  // Sends one hall message; the status line says why when it cannot. True
  // when it was sent.
  bool Tencent_SendMsgToGame(Hall::IClientProcMsgObject* object, const Hall::SHallMsg* message);
  // Console mode ends the run: workers drop their results, the reports get
  // their time, the modal run ends with `result`.
  void EndConsoleRun(int result);

  // --- state for observers and tests (GUI thread) ---
  void SetObserver(ILauncherObserver* observer) { observer_ = observer; }
  const SLauncherConfig& Config() const { return cfg_; }
  // The row of the configured platform and channel.
  const SChannelDescriptor& Channel() const { return FindChannel(cfg_.Platform, cfg_.Channel); }
  SLauncherConfig& MutableConfig() { return cfg_; }
  SChannelLogin& Login() { return login_; }
  const SServerState& Server() const { return server_; }
  std::wstring StatusText() const;
  std::wstring ControlText(int id) const;
  int ProgressPosition() const { return progress_.GetPos(); }
  bool IsControlVisible(int id) const;
  bool IsControlEnabled(int id) const;
  Platform::CRect ControlRect(int id) const;  // client coordinates
  int32_t DxPhase() const { return dxPhase_; }
  bool UpdateFinished() const { return updateFinished_.load(); }
  bool UpdateFailed() const { return updateFailed_.load(); }
  bool FirstRun() const { return firstRun_; }
  void SetFirstRun(bool firstRun) { firstRun_ = firstRun; }
  bool LoginDialogShown() const { return loginDialogShown_; }
  bool HasDownloader() const { return downloader_ != nullptr; }
  ELauncherStop StopReason() const { return stop_; }
  CReportCenter& Reports() { return reports_; }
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
  bool RunChannelSteps();
  void CheckUserKey();
  void StartUpdateMachinery();
  void HandCallbacksToDownloader();
  void MoveForDpi(Platform::CWnd& control);

  // Timers.
  void OnTimer(Platform::UINT_PTR id);
  void OnUpdateTimer();
  void ShowUpdateProgress();
  void ShowUpdateFinished();
  void OnDxTimer();
  void OnDxDownloading();
  void OnDxInstalling();
  void OnDxReady();
  void OnServerQueryTimer();
  void OnUserInfoTimer();
  void ShowProgress(uint32_t percent);
  void DxFailed(const wchar_t* status, int32_t report, const wchar_t* box);

  // Commands and links.
  void OpenLink(const std::string& address);
  void OnHelpCommand();
  void OnStatusText();
  void EndRun(int result);
  void ReportStartFailure(int shellStatus, bool elevated, const std::wstring& exe);
  // The start of the client asked for by a page or the hall (see the top).
  enum class EStartRequest { None, WebLogin, HallGrant };
  void RequestClientStart(EStartRequest request);
  void RunPendingStart();
  bool CanNeverBeReady() const;
  void RefuseClientStart();

  // The hall connection of the QQ game hall platform.
  bool Tencent_ConnectHall();
  bool Tencent_LoadLibrary();
  Hall::IClientProcMsgObject* Tencent_CreateObj();
  void Tencent_ReleaseObj(Hall::IClientProcMsgObject* object);
  struct SHallEvent {
    enum class Kind { Failed, Destroyed, Message } kind;
    int32_t id = 0;
    std::vector<uint8_t> payload;
  };
  void QueueHallEvent(SHallEvent event);
  void OnHallEvents();
  void OnHallMessage(const SHallEvent& event);

  void SetControlText(int id, const std::wstring& text);
  void ShowControl(int id, bool show);
  Platform::CWnd* Control(int id) const;
  void RequestRedraw();
  void NotifyDisplay();
  int MessageBoxOnAnyThread(const std::wstring& text, Platform::UINT type = Platform::MB_OK);

  SLauncherStart start_;
  SLauncherConfig cfg_;
  SChannelLogin login_;
  SServerState server_;
  CPathMng pathMng_;
  CReportCenter reports_;
  CServerQuery serverQuery_;
  CUserInfoRequest userInfo_;
  int32_t userInfoReady_ = 1;
  // The platform passed a command line (its login, for some channels).
  bool commandLinePresent_ = false;
  // The application icon, painted at construction; the window takes it when
  // it initialises (the big one for task switchers, the small one for lists).
  std::unique_ptr<Platform::Bitmap> bigIcon_, smallIcon_;
  std::unique_ptr<IWebDialogHost> webDialogs_;
  bool loginDialogShown_ = false;
  std::unique_ptr<AssetArchive::CAssetArchiveManager> downloader_;
  std::unique_ptr<CDXComponentsInstallHelper> dxInstaller_;
  Platform::DynamicLibrary hallLibrary_;
  Hall::IClientProcMsgObject* hallObject_ = nullptr;
  std::mutex hallMutex_;
  std::vector<SHallEvent> hallEvents_;  // HallEvents
  size_t queuedHallMessages_ = 0;       // of hallEvents_, under hallMutex_
  bool droppingHallMessages_ = false;   // under hallMutex_: a burst is being dropped
  bool hallStartAsked_ = false;         // GUI thread: message 11 sent, no answer yet

  // The client's start (GUI thread).
  EStartRequest pendingStart_ = EStartRequest::None;
  bool clientStarted_ = false;

  // Controls.
  CTranslucentButton buttons_[10];
  CTranslucentButton ageButton_;
  CTranslucentProgressBar progress_;
  CTranslucentStatic labels_[7];
  CTranslucentImage pictures_[10];

  // Status line.
  mutable std::mutex statusTextLock_;  // StatusTextLock
  std::wstring statusText_;

  // Progress values: written by the downloader's threads, read by the timers.
  std::atomic<uint32_t> progressDone_{0}, progressTotal_{0}, progressFileBytes_{0};
  std::atomic<int32_t> progressFile_{-1};
  std::atomic<bool> updateFinished_{false}, updateFailed_{false};
  bool repairMode_ = false;
  bool firstRun_ = false;
  int32_t dxPhase_ = DX_PHASE_WAIT_UPDATE;
  // What the display last showed.
  uint32_t lastShownPercent_ = 0;
  int32_t lastShownFile_ = 0;
  uint32_t lastDxPercent_ = 0;
  bool versionShown_ = false;
  bool finishShown_ = false;

  ELauncherStop stop_ = ELauncherStop::None;
  ILauncherObserver* observer_ = nullptr;
};

// The dialog that workers report to; cleared before it closes.
extern std::atomic<CNorvaneLauncherDlg*> g_pLauncherDlg;
// The dialog the downloader's callbacks and the web pages reach; set during
// start-up and kept.
extern std::atomic<CNorvaneLauncherDlg*> g_pCallbackDlg;
