#pragma once
// The two web page dialogs of the main window: the web login page (CWebDlg)
// and the server selection page (CSelectServerDlg). Each reports the page's
// call to the owner through the callback it was given; what the owner does
// with the text (log in, choose a server) is the owner's business.
//
// Use: RegisterWebDialogTemplates() once; then `new` the dialog and call
// Create(TemplateId, owner) - it starts hidden; it deletes itself when its
// window goes (see CStandardDialog). Create fails only when the template is
// not registered, and the caller then deletes the object.
//
// GUI thread only.
#include <functional>
#include <string>

#include "UI/StandardDialog.h"

// Receives the page's text in the ANSI character set.
using WebPageCallback = std::function<void(const std::string& ansiText)>;

// Templates 129 (login page) and 130 (server page): popups of 885 x 416
// dialog units with the hidden placeholder controls 1000, 1001 and 1129.
void RegisterWebDialogTemplates();

// The web login page: `fnEnterGame(text)` reaches `onEnterGame`, and the
// dialog stays open and unchanged.
class CWebDlg : public CStandardDialog {
 public:
  static constexpr int kTemplateId = 129;
  // The page's area: 1001 (the larger one) when the owner's login page is
  // its whole start screen (`largeLoginArea`), 1000 otherwise.
  static constexpr int kLoginArea = 1000;
  static constexpr int kLargeLoginArea = 1001;

  CWebDlg(Platform::CWnd* owner, bool largeLoginArea, SLayoutScale layout, SStandardDialogKeys keys,
          WebPageCallback onEnterGame);
  // The page loaded at creation (ANSI text); set before Create.
  void SetStartPage(std::string ansiAddress) { CStandardDialog::SetStartPage(std::move(ansiAddress)); }

 protected:
  int PlaceholderId() const override { return largeLoginArea_ ? kLargeLoginArea : kLoginArea; }
  void AddExternalMethods(Platform::CWebBrowser& browser) override;

 private:
  bool largeLoginArea_;
  WebPageCallback onEnterGame_;
};

// The server selection page: `fnSelectGameServer(text)` reaches
// `onSelectGameServer`, then the dialog hides itself.
class CSelectServerDlg : public CStandardDialog {
 public:
  static constexpr int kTemplateId = 130;
  static constexpr int kServerListArea = 1129;

  CSelectServerDlg(Platform::CWnd* owner, SLayoutScale layout, SStandardDialogKeys keys,
                   WebPageCallback onSelectGameServer);

 protected:
  int PlaceholderId() const override { return kServerListArea; }
  void AddExternalMethods(Platform::CWebBrowser& browser) override;

 private:
  WebPageCallback onSelectGameServer_;
};
