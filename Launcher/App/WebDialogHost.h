#pragma once
// The seam between the main dialog and its two embedded web page dialogs
// (the login page and the server page). The main dialog creates them through
// a host it is given; without one, the launcher runs as it does when the
// pages cannot be created: the server button does nothing and the web login
// page is never shown. GUI thread only.
#include <memory>
#include <string>

#include "Platform/Window/Wnd.h"

class CNorvaneLauncherDlg;

class IWebDialogHost {
 public:
  virtual ~IWebDialogHost() = default;
  // WM_CREATE of the main dialog: the login page dialog with `startPage`,
  // then the server page dialog, both hidden and owned by `owner`.
  virtual void CreateDialogs(CNorvaneLauncherDlg& owner, const std::string& startPage) = 0;
  virtual bool HasLoginDialog() const = 0;
  virtual bool HasServerDialog() const = 0;
  virtual void ShowLoginDialog() = 0;
  // Navigates the server page dialog to `address` and shows it.
  virtual void ShowServerPage(const std::string& address) = 0;
  // The player points at the server button: the page's engine gets ready.
  virtual void PrepareServerPage() = 0;
  // The main window's client area now lies at `screen`.
  virtual void MoveTo(Platform::CPoint screen) = 0;
  // The main window is being destroyed (the dialogs' windows go with it).
  virtual void Forget() = 0;
  // The dialogs' windows (null when absent), for tests and tools.
  virtual Platform::CWnd* LoginWindow() const = 0;
  virtual Platform::CWnd* ServerWindow() const = 0;
};

// Makes the host for one main dialog; may return null.
using WebDialogHostFactory = std::unique_ptr<IWebDialogHost> (*)();
