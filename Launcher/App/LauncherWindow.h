#pragma once
// What the application object needs of the launcher's window: the desktop,
// its screen scale, its message boxes and the modal run of the main dialog.
// The window layers are a part of the build (VANTOR_BUILD_GUI); a launcher
// built without them has console mode only, and LauncherWindow() is null.
//
// Main thread only.
#include <string>

#include "Launcher/Core/LauncherRun.h"

// The screen's scale and the layout factors the controls are moved by.
struct SScreenScale {
  float dpi = 1.0f;
  float factorX = 1.0f;
  float factorY = 1.0f;
};

class ILauncherWindow {
 public:
  virtual ~ILauncherWindow() = default;
  // Opens the desktop (or, without a display, the headless one) for the
  // window and the message boxes shown before it.
  virtual void Open() = 0;
  // The desktop's logical pixels per inch.
  virtual double ScreenDpi() = 0;
  // A message box with an OK button and the launcher's title.
  virtual void ShowMessage(const std::wstring& text) = 0;
  // Reads the configuration and runs the main dialog until it closes; the
  // process's exit status (LAUNCHER_EXIT_CONFIG when the launcher cannot run).
  virtual int Run(const SLauncherRunStart& start, const SScreenScale& scale) = 0;
};

// The window of this build; null in a build without the window layers.
ILauncherWindow* LauncherWindow();
