// The launcher's window in a build with the window layers: the main dialog
// with its web page dialogs.
#include "Launcher/App/LauncherWindow.h"

#include "Launcher/App/LauncherWebDialogs.h"
#include "Launcher/App/NorvaneLauncherApp.h"
#include "Launcher/App/NorvaneLauncherDlg.h"
#include "Platform/Web/WebBrowser.h"

using namespace Platform;

namespace {

class CDialogWindow : public ILauncherWindow {
 public:
  void Open() override {
    InitWindowSystem(true);
    SetApplicationTitle(L"VantorLauncher");
  }

  double ScreenDpi() override { return GetScreenDpi(); }

  void ShowMessage(const std::wstring& text) override {
    Platform::MessageBox(nullptr, text, {}, MB_OK);
  }

  int Run(const SLauncherRunStart& run, const SScreenScale& scale) override {
    SLauncherStart start;
    start.exePath = run.exePath;
    start.commandLine = run.commandLine;
    start.webDialogs = &MakeLauncherWebDialogs;
    start.dxComponentsFolder = run.dxComponentsFolder;
    start.scale = scale;
    start.rateCap = run.rateCap;
    auto dialog = std::make_unique<CNorvaneLauncherDlg>(std::move(start));
    if (!dialog->InitCfg()) return LAUNCHER_EXIT_CONFIG;
    // Before the dialog makes its web pages: the operator's CA vouches for the
    // configured hosts in the web engine as in the HTTP client.
    const SLauncherConfig& cfg = dialog->Run().Config();
    Platform::SetWebTrust(cfg.TrustedCAFile, cfg.TrustedCAHosts);
    dialog->DoModal();
    dialog->Run().Reports().GiveUpRunningThreads();
    return LAUNCHER_EXIT_OK;
  }
};

}  // namespace

ILauncherWindow* LauncherWindow() {
  static CDialogWindow window;
  return &window;
}
