#pragma once
// The launcher's application object: everything before the main dialog
// exists and after it has closed - the crash reports, the refusal to run
// twice or beside a running game client, the screen scale, the process-wide
// libraries, the log system, and the modal run of the main dialog.
//
// Main thread only. DpiScale is written once in InitInstance, before any
// other thread of the launcher exists, and handed to the main dialog in its
// start values. Console mode runs without the window (CConsoleRunHost); a
// launcher built without the window layers runs console mode only.
#include <cstdint>
#include <memory>
#include <string>

#include "CoreBase/Foundation/Singleton.h"
#include "Launcher/App/LauncherOptions.h"
#include "Launcher/App/LauncherWindow.h"
#include "Platform/System/Sync.h"

// The launcher's named mutexes.
inline constexpr const char* kLauncherMutexName = "VantorLauncher{6A3C2E10-9B4F-4e71-8D25-3F0B7C9A1E64}";
inline constexpr const char* kClientMutexName = "VantorClient";
// How long a second launcher waits for the first one to end.
constexpr uint32_t kSecondInstanceWaitMs = 3000;

// The process exit status (console mode reports why a run ended).
enum ELauncherExit : int {
  LAUNCHER_EXIT_OK = 0,
  LAUNCHER_EXIT_USAGE = 1,
  LAUNCHER_EXIT_RUNNING = 2,
  LAUNCHER_EXIT_CONFIG = 3,
  LAUNCHER_EXIT_STARTUP = 4,
  LAUNCHER_EXIT_UPDATE = 5,
  LAUNCHER_EXIT_RUNTIME = 6,
  LAUNCHER_EXIT_CLIENT = 7,
  // --check: a repair would fetch files (1 already means a bad command line).
  LAUNCHER_EXIT_NEEDS_REPAIR = 8,
};

// The layout factors of the four recognised screen scales (1.0 otherwise).
float LayoutFactorX(float dpiScale);
float LayoutFactorY(float dpiScale);
// Logical pixels per inch on both axes -> the scale (1.0 when they differ).
float DpiScaleFromDpi(double dpiX, double dpiY);

class CNorvaneLauncherApp : public CSingleton<CNorvaneLauncherApp> {
 public:
  // The program's object (made during static initialisation) installs the
  // crash-report filter; tests make ones that do not.
  explicit CNorvaneLauncherApp(bool installCrashFilter = true);
  ~CNorvaneLauncherApp();

  float DpiScale = 1.0f;
  float GetLayoutFactorX() const { return LayoutFactorX(DpiScale); }
  float GetLayoutFactorY() const { return LayoutFactorY(DpiScale); }

  // The start-up sequence and the run: in `window` (null: a build without
  // one), or in console mode. Always false: the process ends afterwards,
  // with ExitCode() as its status.
  bool InitInstance(const SLauncherOptions& options, ILauncherWindow* window);
  int ExitInstance();
  int ExitCode() const { return exitCode_; }

 private:
  bool CheckSingleInstance();
  // Console mode's run; its exit status.
  int RunConsole(const SLauncherRunStart& start);
  void ShowMessage(const std::wstring& text);
  void ShowAlreadyRunning();
  void ShowUncheckedStart(const Platform::NamedMutex& mutex);
  std::string ExePath() const;

  SLauncherOptions options_;
  ILauncherWindow* window_ = nullptr;   // null in console mode
  Platform::NamedMutex launcherMutex_;  // held until the process ends
  int exitCode_ = LAUNCHER_EXIT_OK;
};
