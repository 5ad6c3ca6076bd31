#pragma once
// The main dialog's two web page dialogs - the login page and the server
// page - made from the widget kit's web dialogs. The page's calls reach the
// main dialog through g_pCallbackDlg; Enter in a page runs the start command
// only while the main dialog is active (g_pLauncherDlg) and its start button
// visible and enabled.
//
// The dialogs delete themselves with their windows, which go with the main
// window; this object keeps only their handles and looks them up each time.
// GUI thread only.
#include <memory>

#include "Launcher/App/WebDialogHost.h"

std::unique_ptr<IWebDialogHost> MakeLauncherWebDialogs();
