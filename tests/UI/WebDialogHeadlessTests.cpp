// The web page dialogs and the web browser control on the Headless backends:
// what reaches the owner from a page's window.external calls and what is
// refused, the keys, the browser's place on the placeholder at two screen
// scales, the addresses navigated and opened, and the dialogs' lifetime.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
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

// Registered as a template in SetUp and passed to CDialog by OwnerDialog's constructor, so both
// uses must keep the same id.
constexpr int kOwnerTemplate = 9100;
// Plain http with no port written, so its origin has port 80. The refusal cases below differ from
// it in one part at a time: host, port or scheme.
constexpr const char* kServerPage = "http://servers.example.com/list?zoneid=2&serverid=-1";
// An https page, so its origin has port 443. The expected log texts and the off-site cases are
// built on that.
constexpr const char* kLoginPage = "https://login.example.com/web/index.html";
constexpr const char* kSelection = "id=3&name=B&ip=10.0.0.5&port=80";

// The window clock the browser counts calls by, stepped by the tests.
int64_t g_now = 0;
// g_now is a global because SetWindowClock is given a plain function pointer, which can carry no
// fixture state. It is not reset between tests; it just moves forward.
int64_t SteppedClock() { return g_now; }

// Filled by the diagnostic sink, which is a plain function too. SetUp empties it, and tests clear
// it again before a step whose lines they count.
std::vector<std::string> g_diagnostics;
// Keeps just the message text; level, source position and the remaining argument are dropped, so
// the tests match on wording alone.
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
    // Counted before the base class acts on the message, since closing may end the window.
    if (message == WM_CLOSE) ++closeRequests;
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

// A server dialog that says when it is deleted.
class ProbedServerDlg : public CSelectServerDlg {
 public:
  // The empty braces leave layout and keys at their defaults. The flag must outlive the dialog,
  // because the destructor writes through the pointer.
  ProbedServerDlg(CWnd* owner, bool* deleted, WebPageCallback callback)
      : CSelectServerDlg(owner, {}, {}, std::move(callback)), deleted_(deleted) {}
  // The dialogs are made with new and the tests never delete them, so this flag is how a test
  // learns that the window's end also freed the object.
  ~ProbedServerDlg() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// Sets up an owner window, a stepped clock and a log collector around each test. The helpers
// create dialogs whose callbacks append to selections_ or logins_, so a test drives a page through
// HeadlessWeb and then reads what arrived there and in g_diagnostics.
class WebDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests read window state through the Headless functions, so another backend would make
    // them meaningless. A failed ASSERT here ends SetUp and the test body is not run.
    ASSERT_EQ(InitWindowSystem(false), WindowBackend::Headless);
    RegisterWebDialogTemplates();
    // Has to be registered before owner_.Create below, which looks the template up by this id.
    RegisterDialogTemplate({.id = kOwnerTemplate, .cx = 200, .cy = 100, .style = WS_POPUP | DS_SETFONT});
    ASSERT_TRUE(owner_.Create(kOwnerTemplate));
    // The list of opened addresses is shared by all dialogs and outlasts a test; the tests compare
    // it whole, so it must start empty.
    HeadlessWeb::ClearOpenedAddresses();
    g_diagnostics.clear();
    SetDiagnosticSink(CollectDiagnostics);
    SetWindowClock(&SteppedClock);
  }
  void TearDown() override {
    // Clock, sink and character set are process-wide, so they are put back here. Members such as
    // owner_ are destroyed after TearDown and so no longer run on the stepped clock.
    SetWindowClock(nullptr);
    SetDiagnosticSink(nullptr);
    SetAnsiCharset("");
  }

  // Past the second the browser's call count belongs to.
  static void NextSecond() { g_now += 1000; }

  size_t LoggedCount(const std::string& part) const {
    size_t n = 0;
    // The comparison adds 0 or 1, so a line counts once however often it contains the text.
    for (const std::string& line : g_diagnostics) n += line.find(part) != std::string::npos;
    return n;
  }

  // Returns a created but hidden dialog with no page navigated. The caller does not delete it: it
  // goes with its window, at the latest with owner_.
  CSelectServerDlg* ServerDialog(SLayoutScale layout = {}, SStandardDialogKeys keys = {}) {
    auto* dialog = new CSelectServerDlg(&owner_, layout, std::move(keys),
                                        [this](const std::string& text) { selections_.push_back(text); });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a pointer.
    EXPECT_TRUE(dialog->Create(CSelectServerDlg::kTemplateId, &owner_));
    return dialog;
  }

  // Unlike ServerDialog, this gives a dialog whose page is already navigated: the start page is
  // loaded without the test calling Navigate.
  CWebDlg* LoginDialog(bool large = false, SLayoutScale layout = {}, SStandardDialogKeys keys = {},
                       std::string startPage = kLoginPage) {
    auto* dialog = new CWebDlg(&owner_, large, layout, std::move(keys),
                               [this](const std::string& text) { logins_.push_back(text); });
    // Set before Create, so that the dialog has its address by the time its window exists.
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

  // Looks at all lines since the last clear, so a test that wants the line of one particular step
  // clears g_diagnostics first.
  bool Logged(const std::string& part) const {
    for (const std::string& line : g_diagnostics)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  // Destroying this window takes the pages created on it along, which is why the helpers may hand
  // out plain pointers.
  OwnerDialog owner_;
  std::vector<std::string> selections_, logins_;
};

TEST(WebAddress, OnlyAbsoluteHttpAddressesHaveAnOrigin) {
  // The port cases sit on the edges: 65535 is the largest 16-bit port and passes, 65536 is
  // refused, and 000080 is refused although its value would be 80. Hosts are expected in lower
  // case and IPv6 hosts with their brackets.
  struct Case {
    const char* address;
    const char* host;  // null: refused
    uint16_t port;
  } cases[] = {
      {"http://servers.example.com/list?zoneid=1", "servers.example.com", 80},
      {"HTTPS://Login.Example.COM:8443/a#b", "login.example.com", 8443},
      {"https://login.example.com/a", "login.example.com", 443},
      {"http://127.0.0.1:8080", "127.0.0.1", 8080},
      {"http://127.0.0.1:/x", "127.0.0.1", 80},  // an empty port is the default
      {"http://user:pw@127.0.0.2/x", "127.0.0.2", 80},
      {"http://evil.example\\@good.example/", "evil.example", 80},  // what a browser would load
      {"http:\\\\host.example\\page", "host.example", 80},
      {"http://[::1]:81/", "[::1]", 81},
      {"http://[::1]/", "[::1]", 80},
      {"http://host.example:65535/", "host.example", 65535},
      {"http://host.example:65536/", nullptr, 0},
      {"http://host.example:8o/", nullptr, 0},
      {"http://host.example:000080/", nullptr, 0},
      {"http://[::1]x/", nullptr, 0},
      {"file:///etc/passwd", nullptr, 0},
      {"javascript:alert(1)", nullptr, 0},
      {"ftp://servers.example.com/", nullptr, 0},
      {"//servers.example.com/list", nullptr, 0},
      {"http:/", nullptr, 0},
      {"http://:80/", nullptr, 0},
      {" http://servers.example.com/", nullptr, 0},
      {"http://servers.example.com/a b", nullptr, 0},
      {"http://servers.example.com/\n", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::optional<SWebAddress> parsed = ParseWebAddress(c.address);
    // For a refused address the parse result must be empty; there is no host or port to compare,
    // so the loop goes on to the next case.
    if (!c.host) {
      EXPECT_FALSE(parsed) << c.address;
      continue;
    }
    // ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(parsed->host, c.host) << c.address;
    EXPECT_EQ(parsed->port, c.port) << c.address;
  }
}

// One origin is one scheme, host and port: a default port written out is the
// same origin, anything else differing is another one.
TEST(WebAddress, OriginsCompareAfterTheDefaultPortIsFilledIn) {
  // Kept as an optional so that it can be compared directly with later parse results.
  const std::optional<SWebAddress> page = ParseWebAddress("http://servers.example.com/list");
  ASSERT_TRUE(page);
  EXPECT_EQ(ParseWebAddress("http://SERVERS.example.com:80/other"), page);
  EXPECT_NE(ParseWebAddress("http://servers.example.com:8080/list"), page);
  EXPECT_NE(ParseWebAddress("https://servers.example.com/list"), page);
  // Port 443 does not make an http address an https one: scheme and port are compared separately.
  EXPECT_NE(ParseWebAddress("http://servers.example.com:443/list"), page);
  EXPECT_EQ(ParseWebAddress("https://login.example.com/"), ParseWebAddress("https://login.example.com:443/x"));
  // The text form leaves out a default port and writes any other one, as the next line shows with
  // 8443. The log lines checked further down use this form.
  EXPECT_EQ(OriginText(*page), "http://servers.example.com");
  EXPECT_EQ(OriginText(*ParseWebAddress("https://h.example:8443/")), "https://h.example:8443");

  // A location's parts as an engine reports them.
  EXPECT_EQ(WebOrigin("http:", "servers.example.com", ""), page);
  EXPECT_EQ(WebOrigin("http", "Servers.Example.com", "80"), page);
  EXPECT_NE(WebOrigin("http:", "servers.example.com", "8080"), page);
  EXPECT_EQ(WebOrigin("https:", "[::1]", "")->port, 443);
  // None of these parts make an origin: schemes other than http and https, an empty host, a host
  // that carries a user, a path or its own port, a malformed bracket, and ports that are not a
  // number or exceed 65535.
  for (auto [scheme, host, port] : std::initializer_list<std::array<const char*, 3>>{
           {"file:", "", ""},
           {"about:", "", ""},
           {"http:", "", ""},
           {"http:", "a@servers.example.com", ""},
           {"http:", "servers.example.com/x", ""},
           {"http:", "servers.example.com:80", ""},
           {"http:", "[::1]x]", ""},
           {"http:", "servers.example.com", "http"},
           {"http:", "servers.example.com", "99999"}})
    EXPECT_FALSE(WebOrigin(scheme, host, port)) << scheme << host << ":" << port;
}

// Follows one selection the whole way: the page calls the method, the owner's callback gets the
// text unchanged, and the dialog hides itself.
TEST_F(WebDialogs, ServerSelectionReachesTheOwnerAndHidesThePage) {
  CSelectServerDlg* dialog = ShownServerPage();
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog), std::vector<std::string>{kServerPage});
  // Comparing the whole list proves that the page is offered this one method and no other.
  EXPECT_EQ(HeadlessWeb::ExternalMethods(*dialog), std::vector<std::string>{"fnSelectGameServer"});
  ASSERT_TRUE(Headless::IsShown(*dialog));

  // Another page of the same origin, its default port written out.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, "http://SERVERS.example.com:80/other/page.html",
                                        "fnSelectGameServer", kSelection));
  EXPECT_EQ(selections_, std::vector<std::string>{kSelection});
  // Checked twice on purpose: the window's own idea of being visible, and what the Headless
  // backend has on screen.
  EXPECT_FALSE(dialog->IsWindowVisible());
  EXPECT_FALSE(Headless::IsShown(*dialog));
}

// The counterpart of the server dialog: a successful call is delivered in the same way but leaves
// the window shown.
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
  // Exactly the longest text that passes, 4096 bytes. The refusal case adds one byte to it, and
  // the end of the test sends it as it is.
  const std::string longest(kMaxExternalTextBytes, 'x');
  // Shared by the cases that fail the origin check and need no more exact wording; the port case
  // spells out both origins instead.
  const char* other = "not of the origin of the launcher's page";
  struct Case {
    const char* why;
    std::string document, method, text, logged;
    bool frame = false;
  } cases[] = {
      {"another host", "http://evil.example.com/list", "fnSelectGameServer", kSelection, "evil.example.com"},
      {"a host that only ends like it", "http://xservers.example.com/", "fnSelectGameServer", kSelection, other},
      {"another port on the host", "http://servers.example.com:8080/list", "fnSelectGameServer", kSelection,
       "(http://servers.example.com:8080) is not of the origin of the launcher's page (http://servers.example.com)"},
      {"https on the host", "https://servers.example.com/list", "fnSelectGameServer", kSelection, other},
      {"another scheme", "ftp://servers.example.com/list", "fnSelectGameServer", kSelection, other},
      {"a local file", "file:///tmp/list.html", "fnSelectGameServer", kSelection, other},
      {"a frame of another origin", "http://ads.example.net/frame", "fnSelectGameServer", kSelection, other, true},
      {"a frame of the page's own origin", kServerPage, "fnSelectGameServer", kSelection,
       "came from a frame inside the page", true},
      {"one byte over the limit", kServerPage, "fnSelectGameServer", longest + "y", "longer than 4096"},
      {"a method the page does not have", kServerPage, "fnEnterGame", kSelection, "no method fnEnterGame"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the expected line must come from this call and not from an earlier
    // refusal.
    g_diagnostics.clear();
    // A new second for each case keeps the per-second limits on calls and log lines out of the
    // result.
    NextSecond();
    // The frame flag picks the entry point. A frame is refused even with the page's own origin, so
    // the same address has to be tried both ways.
    EXPECT_FALSE(c.frame ? HeadlessWeb::CallExternalFromFrame(*dialog, c.document, c.method, c.text)
                         : HeadlessWeb::CallExternal(*dialog, c.document, c.method, c.text))
        << c.why;
    EXPECT_TRUE(selections_.empty()) << c.why;
    // A refused call must not hide the dialog either, as an accepted selection would.
    EXPECT_TRUE(Headless::IsShown(*dialog)) << c.why;
    EXPECT_TRUE(Logged(c.logged)) << c.why << ": " << (g_diagnostics.empty() ? "" : g_diagnostics.back());
  }
  // The limit itself passes.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", longest));
  EXPECT_EQ(selections_, std::vector<std::string>{longest});
}

// A page calling in a loop: ten calls a second are handled, the rest of that
// second's are dropped with one line, and the next second is heard again.
TEST_F(WebDialogs, CallsOverTheRateAreDroppedWithOneLinePerBurst) {
  CWebDlg* dialog = LoginDialog();
  // Calls 0 to 9 get through and 10 to 24 are dropped, so 15 dropped calls must leave one log line
  // and the last text to arrive is n=9.
  for (int i = 0; i < 25; ++i) {
    const bool reached = HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnEnterGame", "n=" + std::to_string(i));
    EXPECT_EQ(reached, i < static_cast<int>(kMaxExternalCallsPerSecond)) << i;
    g_now += 10;  // 250 ms for all of them: one second
  }
  EXPECT_EQ(logins_.size(), kMaxExternalCallsPerSecond);
  EXPECT_EQ(logins_.back(), "n=9");
  EXPECT_EQ(LoggedCount("calls over 10 a second"), 1u);

  NextSecond();
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnEnterGame", "n=later"));
  EXPECT_EQ(logins_.back(), "n=later");
  // These 12 fall in the same second as n=later, 13 calls together: nine more get through and
  // three are dropped. That makes ten for this second and 20 logins in the whole test.
  for (int i = 0; i < 12; ++i) HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnEnterGame", "again");
  EXPECT_EQ(LoggedCount("calls over 10 a second"), 2u) << "one line for the second burst";
  EXPECT_EQ(logins_.size(), 2 * kMaxExternalCallsPerSecond);
}

// Refused calls (a frame of another site in a loop, a page calling a method
// it does not have) never use up the page's own ten calls a second, and
// their log lines are bounded: ten a second and one line for the rest.
TEST_F(WebDialogs, RefusedCallsNeitherStarveThePageNorFloodTheLog) {
  CWebDlg* dialog = LoginDialog();
  // Holds the request as a function, so one loop can put calls from a frame, from another origin
  // and to an unknown method through the same steps.
  struct Refused {
    const char* why;
    std::function<bool()> call;
    const char* logged;
  };
  const Refused cases[] = {
      {"a frame of another site",
       [&] { return HeadlessWeb::CallExternalFromFrame(*dialog, "http://ads.example.net/f", "fnEnterGame", "x"); },
       "ads.example.net"},
      {"another origin", [&] { return HeadlessWeb::CallExternal(*dialog, "http://evil.example.com/", "fnEnterGame", "x"); },
       "evil.example.com"},
      {"a method it does not have",
       [&] { return HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnSelectGameServer", "x"); },
       "no method fnSelectGameServer"},
  };
  for (const Refused& c : cases) {
    // Every case starts with fresh limits, an empty log and no logins, so the counts below belong
    // to it alone.
    NextSecond();
    g_diagnostics.clear();
    logins_.clear();
    // 40 refusals in one second: ten are logged in full, and one further line stands for the other
    // 30.
    for (int i = 0; i < 40; ++i) EXPECT_FALSE(c.call()) << c.why;
    EXPECT_EQ(LoggedCount(c.logged), kMaxRefusalLinesPerSecond) << c.why;
    EXPECT_EQ(LoggedCount("refusals are not logged"), 1u) << c.why;
    // The clock has not moved since the refusals, so these ten calls share their second. All ten
    // must pass, which holds only if refusals are counted apart from accepted calls.
    for (int i = 0; i < static_cast<int>(kMaxExternalCallsPerSecond); ++i) {
      EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnEnterGame", "n=" + std::to_string(i)))
          << c.why << ": the page's call " << i << " was starved";
    }
    EXPECT_EQ(logins_.size(), kMaxExternalCallsPerSecond) << c.why;
    EXPECT_FALSE(Logged("calls over 10 a second")) << c.why;
    // A refusal in the next second is reported again.
    NextSecond();
    g_diagnostics.clear();
    EXPECT_FALSE(c.call()) << c.why;
    EXPECT_TRUE(Logged(c.logged)) << c.why;
  }
}

// The page going to another site (a link, a script, a redirect): the view
// stays where it is and the player's browser gets the address.
TEST_F(WebDialogs, APageThatGoesToAnotherSiteOpensInThePlayersBrowser) {
  CWebDlg* dialog = LoginDialog();
  // Differs from the start page in letter case, a written default port and the path, none of which
  // changes the origin. The page may load it, and nothing is opened outside.
  EXPECT_TRUE(HeadlessWeb::NavigatePage(*dialog, "https://LOGIN.example.com:443/web/next.html"));
  EXPECT_TRUE(HeadlessWeb::OpenedAddresses().empty());
  // One address each with another scheme, another port and another host than the login page.
  for (const char* elsewhere : {"http://login.example.com/web/index.html", "https://login.example.com:8443/",
                                "https://phish.example.net/login"}) {
    // Three addresses are opened in this loop but two a second is the limit, so the clock must
    // move on or the third would be dropped.
    NextSecond();
    EXPECT_FALSE(HeadlessWeb::NavigatePage(*dialog, elsewhere)) << elsewhere;
    EXPECT_EQ(HeadlessWeb::OpenedAddresses().back(), elsewhere);
  }
  EXPECT_TRUE(Logged("went to another site (https://phish.example.net, not https://login.example.com)"));
  // Not the web: neither shown nor opened.
  EXPECT_FALSE(HeadlessWeb::NavigatePage(*dialog, "file:///etc/passwd"));
  // The file address is recorded as a refused load but not opened, hence three opened addresses
  // against four refused loads.
  EXPECT_EQ(HeadlessWeb::OpenedAddresses().size(), 3u);
  EXPECT_EQ(HeadlessWeb::RefusedPageLoads(*dialog),
            (std::vector<std::string>{"http://login.example.com/web/index.html", "https://login.example.com:8443/",
                                      "https://phish.example.net/login", "file:///etc/passwd"}));
  // The launcher's own page is still the one that may call.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kLoginPage, "fnEnterGame", "token=abc"));

  // A page bouncing between sites gets two browsers a second, not one each time.
  NextSecond();
  // Emptied so that the comparison below sees this second's addresses alone.
  HeadlessWeb::ClearOpenedAddresses();
  g_diagnostics.clear();
  // The first two, /0 and /1, are opened and /2 to /5 are dropped. The new window requested next
  // draws on the same limit and is dropped too, yet all five leave a single log line.
  for (int i = 0; i < 6; ++i) HeadlessWeb::NavigatePage(*dialog, "https://phish.example.net/" + std::to_string(i));
  HeadlessWeb::RequestNewWindow(*dialog, "https://news.example.com/");
  EXPECT_EQ(HeadlessWeb::OpenedAddresses(),
            (std::vector<std::string>{"https://phish.example.net/0", "https://phish.example.net/1"}));
  EXPECT_EQ(LoggedCount("open over 2 addresses a second"), 1u);
}

TEST_F(WebDialogs, NoPageMayCallBeforeTheDialogWasNavigated) {
  // Uses ServerDialog rather than ShownServerPage because the latter navigates. Without a
  // navigation there is no page origin to match, so even the usual address is refused.
  CSelectServerDlg* dialog = ServerDialog();
  EXPECT_FALSE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", kSelection));
  EXPECT_TRUE(selections_.empty());
}

TEST_F(WebDialogs, TextArrivesInTheAnsiCharacterSet) {
  // Process-wide setting, undone in TearDown.
  SetAnsiCharset("GBK");
  CSelectServerDlg* dialog = ShownServerPage();
  // The page's text is UTF-8. The three Chinese characters, nine bytes here, must arrive as six
  // bytes in GBK, two for each, while the ASCII part stays as it is.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", "id=5&name=测试服"));
  // ASSERT, because the next line reads the first element.
  ASSERT_EQ(selections_.size(), 1u);
  EXPECT_EQ(selections_[0], "id=5&name=\xB2\xE2\xCA\xD4\xB7\xFE");
  // A character the ANSI set cannot hold: refused rather than altered.
  dialog->ShowWindow(SW_SHOW);
  // The escaped bytes are one four-byte UTF-8 character. The whole text is refused, so the owner
  // never gets a selection with a damaged name.
  EXPECT_FALSE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", "id=6&name=\xF0\x9F\x8E\xAE"));
  EXPECT_EQ(selections_.size(), 1u);
  EXPECT_TRUE(Logged("not valid in the character set GBK"));
}

TEST_F(WebDialogs, OnlyHttpAddressesAreNavigated) {
  CSelectServerDlg* dialog = ShownServerPage();
  // A local file, a script, a blank page and an address without a scheme; the last is refused
  // rather than completed with http.
  for (const char* address : {"file:///etc/passwd", "javascript:window.external.fnSelectGameServer('id=1')",
                              "about:blank", "servers.example.com/list"}) {
    EXPECT_FALSE(dialog->Navigate(address)) << address;
    EXPECT_TRUE(Logged("is not an http: or https: address")) << address;
  }
  // Refused addresses must not appear as navigations, so the list still holds the first page
  // alone.
  EXPECT_EQ(HeadlessWeb::Navigations(*dialog), std::vector<std::string>{kServerPage});
  // The page allowed to call is still the one navigated to.
  EXPECT_TRUE(HeadlessWeb::CallExternal(*dialog, kServerPage, "fnSelectGameServer", kSelection));

  // The same rule covers the start page: the dialog is still created, but its browser has
  // navigated nowhere.
  CWebDlg* login = LoginDialog(false, {}, {}, "file:///home/player/login.html");
  EXPECT_TRUE(HeadlessWeb::Navigations(*login).empty());
}

// Of the three requests just the https one reaches the system. The page's own browser must not
// follow any of them, so its navigation list stays as it was.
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
  // The first function is asked whether Enter may launch, the second does it. Both capture by
  // reference, so changing allowed between two key presses takes effect at once.
  CWebDlg* dialog = LoginDialog(false, {}, {[&] { return allowed; }, [&] { ++launches; }});
  dialog->ShowWindow(SW_SHOW);
  Headless::KeyPress(*dialog, VK_RETURN);
  // Lets posted messages run before the count is read, so zero means that the key was refused and
  // not that the command is still waiting.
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
  // Escape travels from the page to the owner as WM_CLOSE, where OwnerDialog counts it and then
  // closes; the page must be gone from the screen afterwards.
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
  // Uses the probe because the dialog is deleted while it is still handling its own key press.
  auto* dialog = new ProbedServerDlg(&owner, &deleted, [](const std::string&) {});
  ASSERT_TRUE(dialog->Create(CSelectServerDlg::kTemplateId, &owner));
  // Neither window outlives this call, so dialog is a dangling pointer from here on; the flag is
  // checked instead.
  Headless::KeyPress(*dialog, VK_ESCAPE);
  EXPECT_FALSE(owner.IsWindow());
  EXPECT_TRUE(deleted);
}

TEST_F(WebDialogs, BrowserTakesThePlaceholderRectangleAtEachScale) {
  // Factors for a 125 % screen: a pixel is divided by 1.25 and multiplied by 1.07 across or 1.01
  // down. The left edge 296 gives 253.4, so 253, and the width 810 gives 693.4, so 693.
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
    // Set before the dialog is created, since its size in pixels depends on the screen scale, and
    // kept until the end of this round.
    TestSupport::ScopedEnv dpi{{"VANTOR_DPI", c.dpi}};
    // The cast gives both branches of the conditional one common pointer type.
    CStandardDialog* dialog = c.server ? static_cast<CStandardDialog*>(ServerDialog(c.layout))
                                       : LoginDialog(c.largeLogin, c.layout);
    EXPECT_EQ(dialog->Browser().GetRect(), c.expected) << c.what;
    // The colour-keyed surface leaves only the browser to be seen and clicked.
    EXPECT_EQ(dialog->Browser().VisibleRegion(), std::vector<CRect>{c.expected}) << c.what;
    // The window takes the pointer there alone, with no page loaded yet:
    // elsewhere the clicks are the owner's beneath.
    EXPECT_EQ(Headless::InputRegion(*dialog), std::optional(std::vector<CRect>{c.expected})) << c.what;
    // Resized, the browser is stretched and placed again.
    dialog->SetWindowPos(nullptr, 0, 0, 1400, 700, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(dialog->Browser().GetRect(), c.expected) << c.what;
    EXPECT_EQ(Headless::InputRegion(*dialog), std::optional(std::vector<CRect>{c.expected})) << c.what;
    // Ends the dialog while its scale is still in force, so none is left when the next round
    // changes it.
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
  // At 100 % a unit is 1.5 pixels across and 1.625 down here: 885 gives 1327.5, rounded up to
  // 1328, and 416 gives 676.
  EXPECT_EQ(rect.Width(), 1328);  // 885 x 416 dialog units
  EXPECT_EQ(rect.Height(), 676);
  EXPECT_FALSE(dialog->IsWindowVisible());
  // The page is never destroyed directly; the owner's end alone must take it down and free it.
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
  // The two answers VisibleRegion can give in this test: the whole 400 x 300 window, or just the
  // browser's 100 x 200 rectangle.
  const std::vector<CRect> whole{{0, 0, 400, 300}}, view{{10, 20, 110, 220}};
  // A background without a colour key hides nothing. An input region of nullopt means the window
  // is not restricted and takes the pointer everywhere.
  browser.SetHostBackground(RGB(0, 255, 0));
  EXPECT_EQ(browser.VisibleRegion(), whole);
  EXPECT_EQ(Headless::InputRegion(host), std::nullopt);
  // One step off in blue: the key has to equal the background exactly before the surface counts as
  // see-through.
  browser.SetHostColorKey(RGB(0, 255, 1));
  EXPECT_EQ(browser.VisibleRegion(), whole) << "the key is another colour";
  EXPECT_EQ(Headless::InputRegion(host), std::nullopt) << "the key is another colour";
  // Key and background now match, so both the visible part and the pointer region shrink to the
  // browser.
  browser.SetHostColorKey(RGB(0, 255, 0));
  EXPECT_EQ(browser.VisibleRegion(), view);
  EXPECT_EQ(Headless::InputRegion(host), std::optional(view));
  // Method names must be usable as script identifiers: a space inside or a digit in front is
  // refused when the method is added.
  EXPECT_FALSE(browser.AddExternalMethod("fn Select", [](const std::string&) {}));
  EXPECT_FALSE(browser.AddExternalMethod("1fn", [](const std::string&) {}));
  // Without its browser the window takes the pointer everywhere again.
  browser.DestroyWindow();
  EXPECT_EQ(Headless::InputRegion(host), std::nullopt);
}

}  // namespace
