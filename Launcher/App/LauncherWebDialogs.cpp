/*
 * Creates the login and server dialogs and steers them by window handle. A dialog deletes itself
 * with its window, so no pointer is kept: each use looks the handle up through Find and does
 * nothing when the dialog is gone. Text from the pages goes back to the launcher dialog through
 * g_pCallbackDlg.
 */
#include "Launcher/App/LauncherWebDialogs.h"

#include "CoreBase/Foundation/LogSystem.h"
#include "Launcher/App/NorvaneLauncherDlg.h"
#include "Platform/System/Process.h"
#include "UI/WebDialogs.h"

using namespace Platform;

namespace {

class CLauncherWebDialogs : public IWebDialogHost {
 public:
  void CreateDialogs(CNorvaneLauncherDlg& owner, const std::string& startPage) override {
    // Keep creates the dialogs by template id, so the templates are registered first.
    RegisterWebDialogTemplates();
    const SScreenScale& scale = owner.Scale();
    const SLayoutScale layout{scale.dpi, scale.factorX, scale.factorY};
    // The closures hold owner by reference, so it has to outlive both dialogs.
    const SStandardDialogKeys keys{
        [&owner] { return g_pLauncherDlg.load() == &owner && owner.CanLaunch(); },
        [&owner] { owner.OnStartCommand(); },
    };
    const bool largeLoginArea = UsesLargeLoginArea(owner.Channel());
    // The target is looked up when the text arrives, so text that comes while g_pCallbackDlg is
    // null is dropped.
    auto* login = new CWebDlg(&owner, largeLoginArea, layout, keys, [](const std::string& text) {
      if (CNorvaneLauncherDlg* dialog = g_pCallbackDlg.load()) dialog->OnLoginSuccessFromWeb(text);
    });
    // Has to come before Keep, which deletes the dialog when creation fails and leaves this
    // pointer dangling.
    login->SetStartPage(startPage);
    login_ = Keep(login, CWebDlg::kTemplateId, owner);
    auto* server = new CSelectServerDlg(&owner, layout, keys, [](const std::string& text) {
      if (CNorvaneLauncherDlg* dialog = g_pCallbackDlg.load()) dialog->OnServerSelected(text);
    });
    // The page's first drawing after the server button, for the start-up
    // benchmark: the time the player waits for the list.
    server->Browser().SetPagePaintedHandler([this] {
      // Only the first painting after ShowServerPage is logged; a page painted with no button
      // press waiting is ignored.
      if (serverShownAt_ < 0) return;
      const double now = MonotonicSeconds();
      LOG_INFO("server page painted %.3f s after the server button (monotonic %.6f)", now - serverShownAt_, now);
      serverShownAt_ = -1;
    });
    server_ = Keep(server, CSelectServerDlg::kTemplateId, owner);
  }

  bool HasLoginDialog() const override { return Find(login_) != nullptr; }
  bool HasServerDialog() const override { return Find(server_) != nullptr; }

  void ShowLoginDialog() override {
    if (CStandardDialog* dialog = Find(login_)) dialog->ShowWindow(SW_SHOW);
  }

  void ShowServerPage(const std::string& address) override {
    if (CStandardDialog* dialog = Find(server_)) {
      // Stamped before Navigate, so the measured time includes loading the page.
      serverShownAt_ = MonotonicSeconds();
      dialog->Navigate(address);
      dialog->ShowWindow(SW_SHOW);
    }
  }

  void PrepareServerPage() override {
    if (CStandardDialog* dialog = Find(server_)) dialog->Browser().Prepare();
  }

  void MoveTo(CPoint screen) override {
    // SWP_NOSIZE makes the two zeros meaningless, so only the position changes, without taking the
    // focus.
    for (HWND handle : {login_, server_})
      if (CStandardDialog* dialog = Find(handle))
        dialog->SetWindowPos(nullptr, screen.x, screen.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Drops the handles without closing the windows; later calls then find no dialog.
  void Forget() override { login_ = server_ = 0; }
  CWnd* LoginWindow() const override { return Find(login_); }
  CWnd* ServerWindow() const override { return Find(server_); }

 private:
  // A dialog that could not be created is deleted here; a created one
  // deletes itself with its window.
  static HWND Keep(CStandardDialog* dialog, int templateId, CNorvaneLauncherDlg& owner) {
    if (dialog->Create(templateId, &owner)) return dialog->GetSafeHwnd();
    delete dialog;
    return 0;
  }
  static CStandardDialog* Find(HWND handle) {
    // A window of another class also gives nullptr, through the dynamic_cast.
    return handle ? dynamic_cast<CStandardDialog*>(CWnd::FromHandle(handle)) : nullptr;
  }

  HWND login_ = 0;
  HWND server_ = 0;
  double serverShownAt_ = -1;  // monotonic seconds of the server button; -1: the page was painted since
};

}  // namespace

std::unique_ptr<IWebDialogHost> MakeLauncherWebDialogs() { return std::make_unique<CLauncherWebDialogs>(); }
