// A main window with the server page dialog over it, for people to look at
// and for the GUI test to drive. The main window is an opaque skinned panel;
// the server page dialog lies over it with only its browser to be seen.
//
//   ui_web_example --server-page URL [--login-page URL] [--skin DIR] [--headless] [--ca-file FILE]
//
// --ca-file: a CA the pages' hosts are trusted with beside the system's.
//
// Events are reported on stdout, one line each: "ready X Y W H" (the main
// window) once it is shown, "web X Y" (the server dialog's window) and
// "browser L T R B" (its browser, dialog client coordinates), "moved X Y"
// whenever the main window's move carries the dialogs along, "select TEXT"
// and "enter TEXT" for the pages' calls, "launch" for Enter, "main click X Y"
// for a click that reached the main window, and "closed" at the end.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"
#include "Platform/Web/WebBrowser.h"
#include "UI/Example/ExampleReport.h"
#include "UI/TranslucentDialog.h"
#include "UI/WebDialogs.h"

using namespace Platform;

namespace {

constexpr int kMainTemplate = 600;
// The main window's skin: one opaque colour, so a screenshot tells it apart
// from the page and from the colour key.
constexpr uint32_t kPanel = 0xFF204060;

std::wstring PaintBackground(const std::string& folder) {
  CreateDirectories(folder);
  Bitmap bitmap(1000, 600);
  {
    Graphics graphics(bitmap);
    graphics.FillRectangle(SolidBrush(kPanel), {0, 0, 1000, 600});
  }
  std::string path = folder + "/web-example-background.png";
  if (!bitmap.SavePng(path)) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return AnsiToWideOrEmpty(path);
}

class CMainDialog : public CTranslucentDialog {
 public:
  CMainDialog(std::string serverPage, std::string loginPage)
      : CTranslucentDialog(kMainTemplate), serverPage_(std::move(serverPage)), loginPage_(std::move(loginPage)) {}

  bool OnInitDialog() override {
    CTranslucentDialog::OnInitDialog();
    SStandardDialogKeys keys{[] { return true; }, [] { Report("launch"); }};
    auto* server = new CSelectServerDlg(this, {}, keys, [](const std::string& text) { Report("select %s", text.c_str()); });
    if (server->Create(CSelectServerDlg::kTemplateId, this))
      server_ = server->GetSafeHwnd();
    else
      delete server;
    if (!loginPage_.empty()) {
      auto* login = new CWebDlg(this, false, {}, keys, [](const std::string& text) { Report("enter %s", text.c_str()); });
      login->SetStartPage(loginPage_);
      if (login->Create(CWebDlg::kTemplateId, this))
        login_ = login->GetSafeHwnd();
      else
        delete login;
    }
    return true;
  }

 protected:
  void OnInitChildrenWnds() override {}

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_MOVE: {
        LRESULT result = CTranslucentDialog::WindowProc(message, wParam, lParam);
        // The pages stay over the main window: same origin, size kept.
        for (HWND handle : {server_, login_})
          if (CWnd* page = CWnd::FromHandle(handle))
            page->SetWindowPos(nullptr, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (reported_) Report("moved %d %d", GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return result;
      }
      case WM_LBUTTONDOWN:
        Report("main click %d %d", GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;  // no move
      case WM_KICKIDLE:
        if (!reported_ && IsWindowVisible()) ReportReady();
        break;
    }
    return CTranslucentDialog::WindowProc(message, wParam, lParam);
  }

 private:
  // The page is shown once the main window is up, as the launcher shows it
  // when the player asks for the server list: a display without a window
  // manager stacks the window mapped last on top.
  void ReportReady() {
    reported_ = true;
    if (auto* server = dynamic_cast<CSelectServerDlg*>(CWnd::FromHandle(server_))) {
      server->Navigate(serverPage_);
      server->ShowWindow(SW_SHOW);
    }
    CRect r;
    GetWindowRect(&r);
    Report("ready %d %d %d %d", r.left, r.top, r.Width(), r.Height());
    if (auto* server = dynamic_cast<CSelectServerDlg*>(CWnd::FromHandle(server_))) {
      CRect web, browser = server->Browser().GetRect();
      server->GetWindowRect(&web);
      Report("web %d %d", web.left, web.top);
      Report("browser %d %d %d %d", browser.left, browser.top, browser.right, browser.bottom);
    }
  }

  std::string serverPage_, loginPage_;
  HWND server_ = 0, login_ = 0;
  bool reported_ = false;
};

constexpr const char* kUsage =
    "usage: ui_web_example --server-page URL [--login-page URL] [--skin DIR] [--headless] [--ca-file FILE]\n"
    "       ui_web_example --help | --version\n"
    "The server page dialog over a main window; events on stdout.\n";

}  // namespace

int main(int argc, char** argv) {
  if (AnswerInfoOption(argc, argv, "ui_web_example", kUsage)) return 0;
  std::string skinFolder = RuntimeDir() + "/ui-web-example-skin";
  std::string serverPage, loginPage, caFile;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--skin") && i + 1 < argc)
      skinFolder = argv[++i];
    else if (!std::strcmp(argv[i], "--server-page") && i + 1 < argc)
      serverPage = argv[++i];
    else if (!std::strcmp(argv[i], "--login-page") && i + 1 < argc)
      loginPage = argv[++i];
    else if (!std::strcmp(argv[i], "--headless"))
      headless = true;
    else if (!std::strcmp(argv[i], "--ca-file") && i + 1 < argc)
      caFile = argv[++i];
  }
  if (serverPage.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  WindowBackend backend = InitWindowSystem(!headless);
  std::fprintf(stderr, "window backend: %s\n", backend == WindowBackend::Gtk ? "GTK" : "Headless");
  std::vector<std::string> hosts;
  for (const std::string& page : {serverPage, loginPage})
    if (auto address = ParseWebAddress(page)) hosts.push_back(address->host);
  SetWebTrust(caFile, hosts);
  RegisterWebDialogTemplates();
  RegisterDialogTemplate({.id = kMainTemplate, .cx = 600, .cy = 400, .caption = L"Vantor web example"});
  CMainDialog dialog(serverPage, loginPage);
  if (!dialog.SetBackground(PaintBackground(skinFolder))) return 2;
  intptr_t result = dialog.DoModal();
  Report("closed");
  return result == IDCANCEL ? 0 : 1;
}
