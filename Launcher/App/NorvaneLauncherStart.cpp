// The main dialog's server choice: the server page and its selection.
#include "Launcher/App/NorvaneLauncherDlg.h"

using namespace Platform;

void CNorvaneLauncherDlg::OnSelectServer() {
  if (!webDialogs_ || !webDialogs_->HasServerDialog()) return;
  ShowControl(IDC_SELECT_SERVER_BG, true);
  webDialogs_->ShowServerPage(SelectServerAddress(Config().SelectServerURL, Config().ZoneID, Server().LastUsedServerID));
  RequestRedraw();
}

void CNorvaneLauncherDlg::OnServerSelected(const std::string& text) {
  run_.OnServerSelected(text);
  ShowControl(IDC_SELECT_SERVER_BG, false);
  RequestRedraw();
}
