// The web page dialogs and the web browser control on the Headless backends:
// what reaches the owner from a page's window.external calls and what is
// refused, the keys, the browser's place on the placeholder at two screen
// scales, the addresses navigated and opened, and the dialogs' lifetime.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/Text.h"
#include "Platform/Web/HeadlessWeb.h"
#include "Platform/Web/WebAddress.h"
#include "Platform/Window/Headless.h"
#include "UI/WebDialogs.h"
#include "tests/Support/Env.h"

using namespace Platform;

namespace {

constexpr int kOwnerTemplate = 9100;
constexpr const char* kServerPage = "http://servers.example.com/list?zoneid=2&serverid=-1";
constexpr const char* kLoginPage = "https://login.example.com/web/index.html";
constexpr const char* kSelection = "id=3&name=B&ip=10.0.0.5&port=80";

std::vector<std::string> g_diagnostics;
void CollectDiagnostics(DiagnosticLevel, const char*, int, const char*, const char* text) {
  g_diagnostics.emplace_back(text);
}

// The main window's stand-in: records WM_CLOSE, then closes as a dialog does.
class OwnerDialog : public CDialog {
 public:
  OwnerDialog() : CDialog(kOwnerTemplate) {}
  int closeRequests = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_CLOSE) ++closeRequests;
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

// A server dialog that says when it is deleted.
class ProbedServerDlg : public CSelectServerDlg {
 public:
  ProbedServerDlg(CWnd* owner, bool* deleted, WebPageCallback callback)
      : CSelectServerDlg(owner, {}, {}, std::move(callback)), deleted_(deleted) {}
  ~ProbedServerDlg() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

class WebDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitWindowSystem(false), WindowBackend::Headless);
    RegisterWebDialogTemplates();
    RegisterDialogTemplate({.id = kOwnerTemplate, .cx = 200, .cy = 100, .style = WS_POPUP | DS_SETFONT});
    ASSERT_TRUE(owner_.Create(kOwnerTemplate));
    HeadlessWeb::ClearOpenedAddresses();
    g_diagnostics.clear();
    SetDiagnosticSink(CollectDiagnostics);
  }
  void TearDown() override {
    SetDiagnosticSink(nullptr);
    SetAnsiCharset("");
  }

  CSelectServerDlg* ServerDialog(SLayoutScale layout = {}, SStandardDialogKeys keys = {}) {
    auto* dialog = new CSelectServerDlg(&owner_, layout, std::move(keys),
                                        [this](const std::string& text) { selections_.push_back(text); });
    EXPECT_TRUE(dialog->Create(CSelectServerDlg::kTemplateId, &owner_));
    return dialog;
  }

  CWebDlg* LoginDialog(bool large = false, SLayoutScale layout = {}, SStandardDialogKeys keys = {},
                       std::string startPage = kLoginPage) {
    auto* dialog = new CWebDlg(&owner_, large, layout, std::move(keys),
                               [this](const std::string& text) { logins_.push_back(text); });
    dialog->SetStartPage(std::move(startPage));
    EXPECT_TRUE(dialog->Create(CWebDlg::kTemplateId, &owner_));
    return dialog;
  }

  // The server page, navigated and shown as the owner does it.
  CSelectServerDlg* ShownServerPage() {
    CSelectServerDlg* dialog = ServerDialog();
    EXPECT_TRUE(dialog->Navigate(kServerPage));
    dialog->ShowWindow(SW_SHOW);
    return dialog;
  }

  bool Logged(const std::string& part) const {
    for (const std::string& line : g_diagnostics)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  OwnerDialog owner_;
  std::vector<std::string> selections_, logins_;
};

TEST(WebAddress, OnlyAbsoluteHttpAddressesHaveAHost) {
  struct Case {
    const char* address;
    const char* host;  // null: refused
  } cases[] = {
      {"http://servers.example.com/list?zoneid=1", "servers.example.com"},
      {"HTTPS://Login.Example.COM:8443/a#b", "login.example.com"},
      {"http://127.0.0.1:8080", "127.0.0.1"},
      {"http://user:pw@127.0.0.2/x", "127.0.0.2"},
      {"http://evil.example\\@good.example/", "evil.example"},  // what a browser would load
      {"http:\\\\host.example\\page", "host.example"},
      {"http://[::1]:80/", "[::1]"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://servers.example.com/", nullptr},
      {"//servers.example.com/list", nullptr},
      {"http:/", nullptr},
      {"http://:80/", nullptr},
      {" http://servers.example.com/", nullptr},
      {"http://servers.example.com/a b", nullptr},
      {"http://servers.example.com/\n", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<SWebAddress> parsed = ParseWebAddress(c.address);
    if (!c.host) {
      EXPECT_FALSE(parsed) << c.address;
      continue;
    }
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(parsed->host, c.host) << c.address;
  }
}

TEST_F(WebDialogs, ServerSelectionReachesTheOwnerAndHidesThePage) {
  CSelectServerDlg* dialog = ShownServerPage();
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog), std::vector<std::string>{kServerPage});
  EXPECT_EQ(HeadlessWeb::ExternalMethods(*dialog), std::vector<std::string>{"fnSelectGameServer"});
  ASSERT_TRUE(Headless::IsShown(*dialog));

  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, "http://SERVERS.example.com:8080/other/page.html",
                                        "fnSelectGameServer", kSelection));
  EXPECT_EQ(selections_, std::vector<std::string>{kSelection});
  EXPECT_FALSE(dialog->IsWindowVisible());
  EXPECT_FALSE(Headless::IsShown(*dialog));
}

TEST_F(WebDialogs, LoginPageCallReachesTheOwnerAndThePageStays) {
  CWebDlg* dialog = LoginDialog();
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog), std::vector<std::string>{kLoginPage});
  EXPECT_FALSE(dialog->IsWindowVisible()) << "created hidden";
  dialog->ShowWindow(SW_SHOW);
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnEnterGame", "token=abc&user=7"));
  EXPECT_EQ(logins_, std::vector<std::string>{"token=abc&user=7"});
  EXPECT_TRUE(Headless::IsShown(*dialog));
  // Each dialog offers only its own method.
  EXPECT_FALSE(HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnSelectGameServer", kSelection));
  EXPECT_TRUE(selections_.empty());
}

TEST_F(WebDialogs, CallsFromElsewhereOrTooLongAreRefusedAndLogged) {
  CSelectServerDlg* dialog = ShownServerPage();
  const std::string longest(kMaxExternalTextBytes, 'x');
  struct Case {
    const char* why;
    std::string document, method, text, logged;
  } cases[] = {
      {"another host", "http://evil.example.com/list", "fnSelectGameServer", kSelection, "evil.example.com"},
      {"a host that only ends like it", "http://xservers.example.com/", "fnSelectGameServer", kSelection,
       "not on the host"},
      {"another scheme", "ftp://servers.example.com/list", "fnSelectGameServer", kSelection, "not on the host"},
      {"a local file", "file:///tmp/list.html", "fnSelectGameServer", kSelection, "not on the host"},
      {"one byte over the limit", kServerPage, "fnSelectGameServer", longest + "y", "longer than 4096"},
      {"a method the page does not have", kServerPage, "fnEnterGame", kSelection, "no method fnEnterGame"},
  };
  for (const Case& c : cases) {
    g_diagnostics.clear();
    EXPECT_FALSE(HeadlessWeb::CallExternal(*dialog, c.document, c.method, c.text)) << c.why;
    EXPECT_TRUE(selections_.empty()) << c.why;
    EXPECT_TRUE(Headless::IsShown(*dialog)) << c.why;
    EXPECT_TRUE(Logged(c.logged)) << c.why << ": " << (g_diagnostics.empty() ? "" : g_diagnostics.back());
  }
  // The limit itself passes.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", longest));
  EXPECT_EQ(selections_, std::vector<std::string>{longest});
}

TEST_F(WebDialogs, NoPageMayCallBeforeTheDialogWasNavigated) {
  CSelectServerDlg* dialog = ServerDialog();
  EXPECT_FALSE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", kSelection));
  EXPECT_TRUE(selections_.empty());
}

TEST_F(WebDialogs, TextArrivesInTheAnsiCharacterSet) {
  SetAnsiCharset("GBK");
  CSelectServerDlg* dialog = ShownServerPage();
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", "id=5&name=测试服"));
  ASSERT_EQ(selections_.size(), 1u);
  EXPECT_EQ(selections_[0], "id=5&name=\xB2\xE2\xCA\xD4\xB7\xFE");
  // A character the ANSI set cannot hold: refused rather than altered.
  dialog->ShowWindow(SW_SHOW);
  EXPECT_FALSE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", "id=6&name=\xF0\x9F\x8E\xAE"));
  EXPECT_EQ(selections_.size(), 1u);
  EXPECT_TRUE(Logged("not valid in the character set GBK"));
}

TEST_F(WebDialogs, OnlyHttpAddressesAreNavigated) {
  CSelectServerDlg* dialog = ShownServerPage();
  for (const char* address : {"file:///etc/passwd", "javascript:window.external.fnSelectGameServer('id=1')",
                              "about:blank", "servers.example.com/list"}) {
    EXPECT_FALSE(dialog->Navigate(address)) << address;
    EXPECT_TRUE(Logged("is not an http: or https: address")) << address;
  }
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog), std::vector<std::string>{kServerPage});
  // The page allowed to call is still the one navigated to.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", kSelection));

  CWebDlg* login = LoginDialog(false, {}, {}, "file:///home/player/login.html");
  EXPECT_TRUE(HeadlessWeb::Navigations(*login).empty());
}

TEST_F(WebDialogs, NewWindowsGoToTheSystemNeverToAnotherBrowser) {
  CSelectServerDlg* dialog = ShownServerPage();
  HeadlessWeb::RequestNewWindow(*dialog, "https://news.example.com/item?id=1");
  HeadlessWeb::RequestNewWindow(*dialog, "file:///etc/passwd");
  HeadlessWeb::RequestNewWindow(*dialog, "javascript:alert(1)");
  EXPECT_EQ(HeadlessWeb::OpenedAddresses(), std::vector<std::string>{"https://news.example.com/item?id=1"});
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog), std::vector<std::string>{kServerPage});
}

TEST_F(WebDialogs, EnterRunsTheLaunchCommandOnlyWhenTheOwnerAllowsIt) {
  bool allowed = false;
  int launches = 0;
  CWebDlg* dialog = LoginDialog(false, {}, {[&] { return allowed; }, [&] { ++launches; }});
  dialog->ShowWindow(SW_SHOW);
  Headless::KeyPress(*dialog, VK_RETURN);
  RunUntilIdle();
  EXPECT_EQ(launches, 0);
  allowed = true;
  Headless::KeyPress(*dialog, VK_RETURN);
  RunUntilIdle();
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(Headless::IsShown(*dialog)) << "Enter leaves the page open";
  EXPECT_EQ(owner_.closeRequests, 0);
}

TEST_F(WebDialogs, EscapeAsksTheOwnerToCloseAndEndsThePage) {
  CSelectServerDlg* dialog = ShownServerPage();
  Headless::KeyPress(*dialog, VK_ESCAPE);
  RunUntilIdle();
  EXPECT_EQ(owner_.closeRequests, 1);
  EXPECT_FALSE(Headless::IsShown(*dialog));
}

TEST_F(WebDialogs, EscapeWhenTheOwnerDestroysItselfOnClose) {
  // A plain top-level owner: WM_CLOSE destroys it, and its pages with it.
  CWnd owner;
  ASSERT_TRUE(owner.CreateTopLevel(nullptr, {0, 0, 300, 200}, L"owner", WS_POPUP | WS_VISIBLE));
  bool deleted = false;
  auto* dialog = new ProbedServerDlg(&owner, &deleted, [](const std::string&) {});
  ASSERT_TRUE(dialog->Create(CSelectServerDlg::kTemplateId, &owner));
  Headless::KeyPress(*dialog, VK_ESCAPE);
  EXPECT_FALSE(owner.IsWindow());
  EXPECT_TRUE(deleted);
}

TEST_F(WebDialogs, BrowserTakesThePlaceholderRectangleAtEachScale) {
  const SLayoutScale at125{1.25f, 1.07f, 1.01f};
  struct Case {
    const char* what;
    const char* dpi;
    SLayoutScale layout;
    bool server, largeLogin;
    CRect expected;
  } cases[] = {
      // 100 %: the placeholder's own pixels ((158, 96) 432 x 248 units).
      {"server list at 100 %", "96", {}, true, false, {237, 156, 885, 559}},
      {"login area at 100 %", "96", {}, false, false, {261, 172, 870, 320}},
      {"large login area at 100 %", "96", {}, false, true, {237, 156, 885, 514}},
      // 125 %: placeholder (296, 195) 810 x 504 -> 1.07 x / 1.25, 1.01 x / 1.25, truncated.
      {"server list at 125 %", "120", at125, true, false, {253, 157, 253 + 693, 157 + 407}},
  };
  for (const Case& c : cases) {
    TestSupport::ScopedEnv dpi{{"VANTOR_DPI", c.dpi}};
    CStandardDialog* dialog = c.server ? static_cast<CStandardDialog*>(ServerDialog(c.layout))
                                       : LoginDialog(c.largeLogin, c.layout);
    EXPECT_EQ(dialog->Browser().GetRect(), c.expected) << c.what;
    // The colour-keyed surface leaves only the browser to be seen and clicked.
    EXPECT_EQ(dialog->Browser().VisibleRegion(), std::vector<CRect>{c.expected}) << c.what;
    // Resized, the browser is stretched and placed again.
    dialog->SetWindowPos(nullptr, 0, 0, 1400, 700, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(dialog->Browser().GetRect(), c.expected) << c.what;
    dialog->DestroyWindow();
  }
}

TEST_F(WebDialogs, PagesLieOverTheOwnerAndGoWithIt) {
  CRect ownerRect;
  owner_.GetWindowRect(&ownerRect);
  bool deleted = false;
  auto* dialog = new ProbedServerDlg(&owner_, &deleted, [](const std::string&) {});
  ASSERT_TRUE(dialog->Create(CSelectServerDlg::kTemplateId, &owner_));
  CRect rect;
  dialog->GetWindowRect(&rect);
  EXPECT_EQ(rect.TopLeft(), ownerRect.TopLeft());
  EXPECT_EQ(rect.Width(), 1328);  // 885 x 416 dialog units
  EXPECT_EQ(rect.Height(), 676);
  EXPECT_FALSE(dialog->IsWindowVisible());
  owner_.DestroyWindow();
  EXPECT_TRUE(deleted);
}

TEST_F(WebDialogs, ASurfaceWithoutTheColourKeyIsSeenWhole) {
  CWnd host;
  ASSERT_TRUE(host.CreateTopLevel(nullptr, {0, 0, 400, 300}, L"host", WS_POPUP));
  CWebBrowser browser;
  ASSERT_TRUE(browser.Create(host, {10, 20, 110, 220}));
  CWebBrowser second;
  EXPECT_FALSE(second.Create(host, {0, 0, 10, 10})) << "one browser per window";
  const std::vector<CRect> whole{{0, 0, 400, 300}}, view{{10, 20, 110, 220}};
  browser.SetHostBackground(RGB(0, 255, 0));
  EXPECT_EQ(browser.VisibleRegion(), whole);
  browser.SetHostColorKey(RGB(0, 255, 1));
  EXPECT_EQ(browser.VisibleRegion(), whole) << "the key is another colour";
  browser.SetHostColorKey(RGB(0, 255, 0));
  EXPECT_EQ(browser.VisibleRegion(), view);
  EXPECT_FALSE(browser.AddExternalMethod("fn Select", [](const std::string&) {}));
  EXPECT_FALSE(browser.AddExternalMethod("1fn", [](const std::string&) {}));
}

}  // namespace
