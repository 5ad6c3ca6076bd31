#include "Launcher/App/NorvaneLauncherApp.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "CoreBase/Foundation/LogSystem.h"
#include "CoreBase/Net/HttpClient.h"
#include "Launcher/App/ConsoleRunHost.h"
#include "Launcher/App/ConsoleView.h"
#include "Platform/System/CrashReport.h"
#include "Platform/System/Path.h"
#include "Platform/System/Process.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"
#include "Platform/System/Thread.h"

using namespace Platform;

float LayoutFactorX(float dpiScale) {
  if (dpiScale == 1.25f) return 1.07f;
  if (dpiScale == 1.75f) return 1.05f;
  return 1.0f;
}

float LayoutFactorY(float dpiScale) {
  if (dpiScale == 1.25f) return 1.01f;
  if (dpiScale == 1.5f) return 1.03f;
  if (dpiScale == 1.75f) return 0.99f;
  return 1.0f;
}

float DpiScaleFromDpi(double dpiX, double dpiY) {
  if (dpiX != dpiY) return 1.0f;
  return static_cast<float>(dpiX / 96.0);
}

CNorvaneLauncherApp::CNorvaneLauncherApp(bool installCrashFilter) {
  if (!installCrashFilter) return;
  CrashReport::InstallFilter();
  CrashReport::SetAppName("VantorLauncher");
  CrashReport::SetReportFormat(2);
  CrashReport::SetFlags(131);
}

CNorvaneLauncherApp::~CNorvaneLauncherApp() = default;

std::string CNorvaneLauncherApp::ExePath() const {
  if (options_.folder.empty()) return {};
  // Every launcher file (and a client root below the folder) is named from
  // here: a folder given relative to where the player started the launcher
  // is taken as that place, not re-read against each later current folder.
  return Platform::AbsolutePath(options_.folder) + "/VantorLauncher";
}

void CNorvaneLauncherApp::ShowMessage(const std::wstring& text) {
  if (window_)
    window_->ShowMessage(text);
  else
    PrintMessageBox(text);
}

void CNorvaneLauncherApp::ShowAlreadyRunning() {
  ShowMessage(L"程序已启动");
  exitCode_ = LAUNCHER_EXIT_RUNNING;
}

// Without a lock file nothing tells whether another launcher or the client
// runs, and two launchers (or a launcher beside the client) would write the
// same client tree: the start is refused as if one ran, with the reason.
void CNorvaneLauncherApp::ShowUncheckedStart(const NamedMutex& mutex) {
  const std::wstring text = L"无法确认程序是否已启动，程序不会运行：" + Platform::AnsiToWideOrEmpty(mutex.Error());
  ShowMessage(text);
  exitCode_ = LAUNCHER_EXIT_RUNNING;
}

bool CNorvaneLauncherApp::CheckSingleInstance() {
  bool created = launcherMutex_.Create(kLauncherMutexName);
  if (created && launcherMutex_.AlreadyExists()) {
    launcherMutex_.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(kSecondInstanceWaitMs));
    created = launcherMutex_.Create(kLauncherMutexName);
    if (created && launcherMutex_.AlreadyExists()) {
      launcherMutex_.Close();
      ShowAlreadyRunning();
      return false;
    }
  }
  if (!created) {
    ShowUncheckedStart(launcherMutex_);
    return false;
  }
  NamedMutex client;
  if (!client.Create(kClientMutexName)) {
    ShowUncheckedStart(client);
    return false;
  }
  const bool clientRunning = client.AlreadyExists();
  client.Close();
  if (clientRunning) {
    ShowAlreadyRunning();
    return false;
  }
  return true;
}

namespace {

// An operator's console run may run as root; in another user's client
// folder that user could plant links or swap folders while it writes. The
// check that only reads, and a player's window, are not refused.
bool ConsoleMayWrite(const SLauncherOptions& options, const CPathMng& paths) {
  std::string why;
  if (!options.console || options.check || paths.CheckRootOwner(options.allowOtherOwner, why)) return true;
  LOG_ERROR("%s", why.c_str());
  std::fprintf(stderr, "VantorLauncher: error: %s\n", why.c_str());
  return false;
}

}  // namespace

bool CNorvaneLauncherApp::InitInstance(const SLauncherOptions& options, ILauncherWindow* window) {
  options_ = options;
  if (!options.console && !window) {
    std::fputs(
        "VantorLauncher: this launcher was built without its window; run it with --console\n",
        stderr);
    exitCode_ = LAUNCHER_EXIT_USAGE;
    return false;
  }
  window_ = options.console ? nullptr : window;
  // The desktop first: the refusal below is a message box, shown on it.
  if (window_) window_->Open();
  if (!options.folder.empty()) CrashReport::SetReportFolder(options.folder + "/Log");
  if (!CheckSingleInstance()) return false;
  if (window_) DpiScale = DpiScaleFromDpi(window_->ScreenDpi(), window_->ScreenDpi());
  Net::InitialiseGlobal();  // before any thread may make a request
  InitLogSystem(ExePath(), ReadLogSettings(ExePath()));
  LOG_INFO("%s", CrashReport::Describe().c_str());

  const SLauncherRunStart start{
      ExePath(), JoinCommandLine(options.channelArgs), {}, options.limitRate};
  exitCode_ = window_ ? window_->Run(start, {DpiScale, GetLayoutFactorX(), GetLayoutFactorY()})
                      : RunConsole(start);
  ReleaseLogSystem();
  // The run's closing waited for the reports as long as it may; threads
  // given up then or earlier (a request, the log writer) must not see the
  // HTTP library or our statics cleaned up under them, so such a process
  // ends at once instead.
  if (AbandonedThreadCount() > 0) {
    std::fflush(nullptr);
    EndProcessNow(exitCode_);
  }
  Net::CleanUpGlobal();
  return false;
}

int CNorvaneLauncherApp::RunConsole(const SLauncherRunStart& start) {
  // The view outlives the run that tells it, and gives the terminal its
  // settings back when it goes, before any process end.
  CConsoleView view(options_);
  CConsoleRunHost host;
  CLauncherRun run(start, host);
  run.AddObserver(&view);
  int exitCode = LAUNCHER_EXIT_OK;
  if (!run.InitCfg() || !ConsoleMayWrite(options_, run.Paths())) {
    exitCode = LAUNCHER_EXIT_CONFIG;
    view.Finish(run, exitCode);
  } else if (options_.check) {
    // Before the run starts: no downloader, no request, nothing written.
    exitCode = view.RunCheck(run.Paths());
  } else {
    host.Run(run);
    exitCode = view.ExitCode(run);
    view.Finish(run, exitCode);
  }
  run.Shutdown();
  run.Reports().GiveUpRunningThreads();
  run.RemoveObserver(&view);
  return exitCode;
}

int CNorvaneLauncherApp::ExitInstance() { return exitCode_; }
