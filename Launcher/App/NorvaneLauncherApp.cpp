#include "Launcher/App/NorvaneLauncherApp.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "CoreBase/Net/HttpClient.h"
#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/App/ConsoleView.h"
#include "Launcher/App/LauncherWebDialogs.h"
#include "Launcher/App/NorvaneLauncherDlg.h"
#include "Platform/System/CrashReport.h"
#include "Platform/System/Path.h"
#include "Platform/System/Process.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"
#include "Platform/System/Thread.h"
#include "Platform/Window/Wnd.h"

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

void CNorvaneLauncherApp::ShowAlreadyRunning() {
  Platform::MessageBox(nullptr, L"程序已启动", {}, MB_OK);
  exitCode_ = LAUNCHER_EXIT_RUNNING;
}

// Without a lock file nothing tells whether another launcher or the client
// runs, and two launchers (or a launcher beside the client) would write the
// same client tree: the start is refused as if one ran, with the reason.
void CNorvaneLauncherApp::ShowUncheckedStart(const NamedMutex& mutex) {
  const std::wstring text = L"无法确认程序是否已启动，程序不会运行：" + Platform::AnsiToWideOrEmpty(mutex.Error());
  Platform::MessageBox(nullptr, text, {}, MB_OK);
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

bool CNorvaneLauncherApp::InitInstance(const SLauncherOptions& options, WebDialogHostFactory webDialogs) {
  options_ = options;
  // The window system first: the refusal below is a message box, shown on the
  // desktop when there is one.
  InitWindowSystem(!options.console);
  SetApplicationTitle(L"VantorLauncher");
  if (!options.folder.empty()) CrashReport::SetReportFolder(options.folder + "/Log");
  if (!CheckSingleInstance()) return false;
  DpiScale = DpiScaleFromDpi(GetScreenDpi(), GetScreenDpi());
  Net::InitialiseGlobal();  // before any thread may make a request
  InitLogSystem(ExePath(), ReadLogSettings(ExePath()));
  LOG_INFO("%s", CrashReport::Describe().c_str());

  SLauncherStart start;
  start.exePath = ExePath();
  start.commandLine = JoinCommandLine(options.channelArgs);
  start.webDialogs = webDialogs ? webDialogs : &MakeLauncherWebDialogs;
  start.scale = {DpiScale, GetLayoutFactorX(), GetLayoutFactorY()};
  start.rateCap = options.limitRate;
  start.drawn = !options.console;
  auto dialog = std::make_unique<CNorvaneLauncherDlg>(std::move(start));
  std::unique_ptr<CConsoleView> console;
  if (options.console) {
    console = std::make_unique<CConsoleView>(options);
    dialog->Run().AddObserver(console.get());
  }
  if (!dialog->InitCfg()) {
    exitCode_ = LAUNCHER_EXIT_CONFIG;
    if (console) console->Finish(dialog->Run(), exitCode_);
    ReleaseLogSystem();
    dialog.reset();
    return false;
  }
  if (options.check) {
    // Before the run starts: no downloader, no request, nothing written.
    exitCode_ = console->RunCheck(dialog->Run().Paths());
  } else {
    dialog->DoModal();
  }
  if (console && !options.check) {
    exitCode_ = console->ExitCode(dialog->Run());
    console->Finish(dialog->Run(), exitCode_);
  }
  // The dialog's closing waited for the reports as long as it may; what
  // still runs is given up. Threads given up here or earlier (a request, the
  // log writer) must not see the HTTP library or our statics cleaned up under
  // them, so such a process ends at once instead.
  dialog->Run().Reports().GiveUpRunningThreads();
  ReleaseLogSystem();
  dialog.reset();
  console.reset();  // gives the terminal its settings back, also before a process end
  if (AbandonedThreadCount() > 0) {
    std::fflush(nullptr);
    EndProcessNow(exitCode_);
  }
  Net::CleanUpGlobal();
  return false;
}

int CNorvaneLauncherApp::ExitInstance() { return exitCode_; }
