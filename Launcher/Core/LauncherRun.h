#pragma once
// The launcher's run, apart from any window: the configuration and the
// channel's start-up, the server query, the resource update, the runtime
// components, the hall's connection and the start of the game client - with
// the phase the run is in, why it stopped, the progress and the status text.
// Views (the main dialog, console mode) observe it and send it commands.
//
// Threads: the run belongs to its host's thread (the GUI thread); its timers,
// posted work, commands and observer calls all run there. Workers reach it
// only through
// - SetStatusText (the text under statusTextLock_, then a posted StatusText),
// - the downloader's callbacks (atomics the timers read; the end of a repair
//   is posted, so the start command is re-enabled on the host's thread),
// - OnError (any thread; its message box blocks only the calling thread),
// - the hall's handler calls, which only queue the event (hallEvents_, under
//   hallMutex_; messages bounded by kMaxQueuedHallMessages) and post it.
// The server query and the user-information request are background tasks
// whose results the timers collect on the host's thread.
//
// The client starts only from a current, complete installation - when the
// start command is enabled (ReadyToStart) - and once per run. The web login
// page's notice and the hall's grant may come earlier: the request then
// waits (one at most) and runs at the first tick that finds the run ready, or
// is refused with the status text when the run can no longer get there. A
// grant the launcher did not ask for is ignored.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CoreBase/Foundation/PathMng.h"
#include "CoreBase/Foundation/ProgressLine.h"
#include "Launcher/Core/ChannelParams.h"
#include "Launcher/Channels/ChannelDescriptor.h"
#include "Launcher/Core/LauncherConfig.h"
#include "Launcher/Core/LauncherHost.h"
#include "Launcher/Core/Reports.h"
#include "Launcher/Core/ServerInfo.h"
#include "Launcher/Core/UserInfoRequest.h"
#include "Platform/System/DynamicLibrary.h"
#include "Platform/Modules/Hall/HallAbi.h"

namespace AssetArchive {
class CAssetArchiveManager;
}
class CDXComponentsInstallHelper;

// The hall sends a handful of messages in a run (show, hide, topmost, one
// answer per start request); 64 outlast any burst while the host's thread is
// held (a message box), and keep the queue under 64 x 64 KiB of payload.
// Further messages are dropped until the host's thread has caught up; the
// connection's own events (failed, lost) are always queued.
constexpr size_t kMaxQueuedHallMessages = 64;

// The run's timers, each ticking every 100 ms while it runs.
enum ELauncherTimer : uint32_t {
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
// FolderInUse: another updater works on the client folder (as with a second
// launcher, the run leaves it to that one).
enum class ELauncherStop { None, StartupStopped, UpdateFailed, DownloaderFailed, FolderInUse, DxFailed, StartFailed };

// Where the run is, in the order it gets there.
enum class ERunPhase { Configuration, ServerQuery, Update, RuntimeComponents, Ready, Started, Stopped };

// What a worker asks the host's thread to hand back to the run (OnPosted).
enum class ERunPost { StatusText, HallEvents, RepairFinished };

// What the run needs of the thread and window it runs in. The main dialog
// implements it.
class ILauncherRunHost {
 public:
  virtual ~ILauncherRunHost() = default;
  // The run's clock: OnTimer(id) on the host's thread every `periodMs`
  // until killed. Host's thread.
  virtual void SetRunTimer(uint32_t id, uint32_t periodMs) = 0;
  virtual void KillRunTimer(uint32_t id) = 0;
  // Any thread: the host's thread calls OnPosted(what) when its loop turns.
  virtual void PostToRun(ERunPost what) = 0;
  // Any thread: the views should repaint.
  virtual void RequestRedraw() = 0;
  // Any thread: a message box with an OK button; waits for its answer.
  virtual int ShowRunMessageBox(const std::wstring& text) = 0;
  // Loads the skin's background; false when it cannot.
  virtual bool SetBackground(const std::wstring& imagePath) = 0;
  // The window the runtime components' set-up is owned by (null: none).
  virtual void* OwnerWindow() const = 0;
  // The run ends now: nothing may start from the host's pages any more.
  virtual void OnRunEnding() = 0;
  // Closes the host's run; `started` when the client was started.
  virtual void CloseRun(bool started) = 0;
};

class CLauncherRun;

// What the run tells a view, on the host's thread. Every call has an empty
// default: a view takes what it shows.
class ILauncherRunObserver {
 public:
  virtual ~ILauncherRunObserver() = default;
  // The status text (StatusText) changed.
  virtual void OnStatusChanged(CLauncherRun&) {}
  // The progress (Progress) changed.
  virtual void OnProgressChanged(CLauncherRun&) {}
  // The phase, the stop reason or whether start is enabled changed.
  virtual void OnPhaseChanged(CLauncherRun&) {}
  // The server's label (ServerLabel) changed.
  virtual void OnServerLabelChanged(CLauncherRun&) {}
  // The archive's version is known (VersionLabel).
  virtual void OnVersionChanged(CLauncherRun&) {}
  // The close and minimize commands are offered again (a failure on the
  // first run, which hid them) or withdrawn.
  virtual void OnCloseCommandsChanged(CLauncherRun&, bool /*shown*/) {}
  // The hall asks to show or hide the window, or to keep it on top.
  virtual void OnHallShowWindow(CLauncherRun&, bool /*show*/) {}
  virtual void OnHallTopmost(CLauncherRun&) {}
  // After every tick of the run's timers.
  virtual void OnTick(CLauncherRun&) {}
};

// Everything the run is given from outside.
struct SLauncherRunStart {
  std::string exePath;      // empty: the running executable
  std::string commandLine;  // the command-line tail the channel parsers read
  // Where the runtime-components archive is extracted; empty: "DXComponents"
  // in the launcher folder.
  std::wstring dxComponentsFolder;
  // The download's cap in bytes per second from the command line; none:
  // Launcher.cfg's MaxDownloadKBps.
  std::optional<uint64_t> rateCap;
};

// The display's arithmetic.
// The upper quarter circle over the raw percentage: trunc(sqrt(r * (200 - r))).
uint32_t EasedPercent(uint32_t raw);
// A narrow text longer than 40 characters: its first 37 and "...".
std::string ShortenText(std::string_view text);
// The raw percentage of the update display, truncated (0 when total is 0).
uint32_t RawUpdatePercent(uint64_t done, uint64_t fileBytes, uint64_t total, bool repairMode);

class CLauncherRun : public IChannelStartupHost, public Hall::IClientProcMsgEventHandler {
 public:
  CLauncherRun(SLauncherRunStart start, ILauncherRunHost& host);
  ~CLauncherRun() override;
  CLauncherRun(const CLauncherRun&) = delete;
  CLauncherRun& operator=(const CLauncherRun&) = delete;

  void AddObserver(ILauncherRunObserver* observer);
  void RemoveObserver(ILauncherRunObserver* observer);

  // Reads Launcher.cfg and the registry; false when the launcher cannot run.
  bool InitCfg();
  // The channel's start-up, the server query and the update machinery; false
  // when the start-up stopped the run (StopReason says so).
  bool Start();
  // Before the host goes: timers stop, workers are shut down or given their
  // time, the hall's handler is removed.
  void Shutdown();

  // The host's thread hands back the run's timers and posted work.
  void OnTimer(uint32_t id);
  void OnPosted(ERunPost what);

  // Commands of the views.
  void OnStartCommand();
  void StartRepair();
  // The player quits (not on the first run, which cannot be left).
  void OnQuitCommand();
  // The host's own close (Escape, the window's close): false on the first run,
  // which cannot be closed.
  bool Cancel();
  // Ends the run with the client started (`started`) or not, without the
  // player's quit: console mode's own end.
  void EndRun(bool started);
  // The server page's selection text (fnSelectGameServer).
  void OnServerSelected(const std::string& text);
  // The web login page's notice (fnEnterGame).
  void OnLoginSuccessFromWeb(const std::string& text);
  bool StartClient();

  // The downloader's callbacks (any thread).
  void OnDownloadProgress(uint64_t done, uint64_t total, int32_t file, uint64_t fileBytes);
  void OnDownloadFinished(bool success);
  void OnError(const std::string& text);

  // IChannelStartupHost (host's thread, except SetStatusText: any thread).
  void SetStatusText(const std::wstring& text) override;
  void ShowMessageBox(const std::wstring& text) override;
  void CloseLauncher() override;
  bool SetBackground(const std::wstring& imagePath) override { return host_.SetBackground(imagePath); }
  bool ConnectHall() override { return Tencent_ConnectHall(); }
  void WatchUserInfoRequest() override { host_.SetRunTimer(TIMER_USER_INFO, kTickMs); }

  // The hall's handler calls (any thread).
  void OnConnectSucc(int32_t hallVersion) override;
  void OnConnectFailed(int32_t reason, int32_t detail) override;
  void OnConnectionDestroyed(int32_t reason) override;
  void OnReceiveMsg(int32_t size, int32_t id, const void* bytes) override;
  // Sends one hall message; the status line says why when it cannot. True
  // when it was sent.
  bool Tencent_SendMsgToGame(Hall::IClientProcMsgObject* object, const Hall::SHallMsg* message);

  // --- state for views and tests (host's thread) ---
  ERunPhase Phase() const;
  // The stop, or the update's failure once it happened; None otherwise.
  ELauncherStop StopReason() const;
  // The start command's own condition: the update finished without an error
  // (no repair running) and the runtime components are ready.
  bool ReadyToStart() const;
  // The start command is offered (the dialog's start button is enabled).
  bool StartEnabled() const { return startEnabled_; }
  // The run is ready and start is offered: what a view may press start on.
  bool Ready() const { return dxPhase_ == DX_PHASE_DONE && startEnabled_; }
  // The run has ended or is ending (closed, quit, client started).
  bool Ended() const { return ended_; }
  std::wstring StatusText() const;
  uint32_t Progress() const { return progress_; }
  const std::wstring& ServerLabel() const { return serverLabel_; }
  const std::wstring& VersionLabel() const { return versionLabel_; }
  const SLauncherConfig& Config() const { return cfg_; }
  SLauncherConfig& MutableConfig() { return cfg_; }
  // The row of the configured platform and channel.
  const SChannelDescriptor& Channel() const { return FindChannel(cfg_.Platform, cfg_.Channel); }
  SChannelLogin& Login() { return login_; }
  const SServerState& Server() const { return server_; }
  int32_t DxPhase() const { return dxPhase_; }
  bool UpdateFinished() const { return updateFinished_.load(); }
  bool UpdateFailed() const { return updateFailed_.load(); }
  bool FirstRun() const { return firstRun_; }
  void SetFirstRun(bool firstRun) { firstRun_ = firstRun; }
  bool CommandLinePresent() const { return !start_.commandLine.empty(); }
  bool HasDownloader() const { return downloader_ != nullptr; }
  const CPathMng& Paths() const { return pathMng_; }
  // The update's figures for a progress line: bytes fetched of the pass, or
  // while a repair runs the files and bytes it has checked.
  SProgressFigures DownloadFigures() const;
  bool RepairMode() const { return repairMode_.load(); }
  // The player's pause of the client download (host's thread); nothing
  // happens without a download.
  bool DownloadPaused() const;
  void SetDownloadPaused(bool paused);
  // The window's pause command (a click on the progress bar): pauses a
  // running update or resumes it; the status line says so while it is
  // paused. Nothing happens when no update runs.
  void OnPauseCommand();
  CReportCenter& Reports() { return reports_; }

  static constexpr uint32_t kTickMs = 100;
  // The status line while the player has paused the update from the window.
  static constexpr const char* kPausedStatusText = "下载已暂停，点击进度条继续";

 private:
  bool RunChannelSteps();
  void CheckUserKey();
  void StartUpdateMachinery();
  void HandCallbacksToDownloader();

  // Timers.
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
  void OnRepairFinished();
  void SetStartEnabled(bool enabled);

  void ReportStartFailure(int shellStatus, bool elevated, const std::wstring& exe);
  // The start of the client asked for by a page or the hall (see the top).
  enum class EStartRequest { None, WebLogin, HallGrant };
  void RequestClientStart(EStartRequest request);
  void RunPendingStart();
  bool CanNeverBeReady() const;
  void RefuseClientStart();
  // No page or late result may start anything from now on.
  void Ending();
  void Close(bool started);
  void Stop(ELauncherStop reason);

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

  // Observers, in the order they were added (host's thread).
  template <class F>
  void Notify(F f) {
    for (ILauncherRunObserver* observer : observers_) f(*observer);
  }
  void NotifyPhase();
  void NotifyStatus();
  int MessageBoxOnAnyThread(const std::wstring& text);

  const SLauncherRunStart start_;
  ILauncherRunHost& host_;
  std::vector<ILauncherRunObserver*> observers_;
  SLauncherConfig cfg_;
  SChannelLogin login_;
  SServerState server_;
  CPathMng pathMng_;
  CReportCenter reports_;
  CServerQuery serverQuery_;
  CUserInfoRequest userInfo_;
  int32_t userInfoReady_ = 1;
  bool configured_ = false;
  std::unique_ptr<AssetArchive::CAssetArchiveManager> downloader_;
  std::unique_ptr<CDXComponentsInstallHelper> dxInstaller_;
  Platform::DynamicLibrary hallLibrary_;
  Hall::IClientProcMsgObject* hallObject_ = nullptr;
  std::mutex hallMutex_;
  std::vector<SHallEvent> hallEvents_;  // under hallMutex_
  size_t queuedHallMessages_ = 0;       // of hallEvents_, under hallMutex_
  bool droppingHallMessages_ = false;   // under hallMutex_: a burst is being dropped
  bool hallStartAsked_ = false;         // host's thread: message 11 sent, no answer yet

  // The client's start (host's thread).
  EStartRequest pendingStart_ = EStartRequest::None;
  bool clientStarted_ = false;
  bool ended_ = false;
  bool shutDown_ = false;

  // Status line: any thread writes it, the host's thread shows it.
  mutable std::mutex statusTextLock_;
  std::wstring statusText_;

  // Progress values: written by the downloader's threads, read by the timers.
  std::atomic<uint64_t> progressDone_{0}, progressTotal_{0}, progressFileBytes_{0};  // a client passes 4 GiB
  std::atomic<int32_t> progressFile_{-1};
  std::atomic<bool> updateFinished_{false}, updateFailed_{false}, repairMode_{false};
  // Host's thread from here on.
  bool startEnabled_ = false;
  bool firstRun_ = false;
  int32_t dxPhase_ = DX_PHASE_WAIT_UPDATE;
  uint32_t progress_ = 0;
  std::wstring serverLabel_, versionLabel_;
  // What the display last showed.
  uint32_t lastShownPercent_ = 0;
  int32_t lastShownFile_ = 0;
  // The window's pause command paused the update: the status line tells it.
  bool pauseShown_ = false;
  uint32_t lastDxPercent_ = 0;
  bool versionShown_ = false;
  bool finishShown_ = false;
  ERunPhase lastPhase_ = ERunPhase::Configuration;

  ELauncherStop stop_ = ELauncherStop::None;
};
