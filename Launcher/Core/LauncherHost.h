#pragma once
// What the configuration and channel steps need from the launcher's run: the
// status line, a message box, the close command and the skin's background.
// The run (CLauncherRun) implements it; all calls are made on the main thread.
#include <string>

class ILauncherHost {
 public:
  virtual ~ILauncherHost() = default;
  // The status line (shown and kept as the current status text).
  virtual void SetStatusText(const std::wstring& text) = 0;
  // A message box with an OK button and the system's default title.
  virtual void ShowMessageBox(const std::wstring& text) = 0;
  // The run's close command: the launcher ends.
  virtual void CloseLauncher() = 0;
  // Loads the background image of the layered main window; false when the
  // image cannot be opened or decoded.
  virtual bool SetBackground(const std::wstring& imagePath) = 0;
};
