#pragma once
// The web browser control: a web view placed in a top-level window of the
// window layer (its host), as the dialogs that show web pages use it.
//
// - Navigation: only absolute http: and https: addresses (narrow text in the
//   ANSI character set, like every address the launcher builds).
// - window.external: the page finds each method added with AddExternalMethod
//   as window.external.<name>(text). A call reaches the method only when the
//   calling document is the page itself (not a frame in it) and has the
//   origin - scheme http or https, host and port, a default port written or
//   not - of the address the browser was last navigated to; its text arrives
//   as data, at most kMaxExternalTextBytes of UTF-8, converted to the ANSI
//   character set. Anything else is refused and reported through the
//   platform diagnostics, and nothing reaches the method.
// - At most kMaxExternalCallsPerSecond calls are handled in each second of
//   the window clock (WindowClockNow); the rest of that second's calls are
//   dropped, with one diagnostic line for each run of dropped calls. Only
//   calls that pass the checks above count: a frame whose calls are refused
//   cannot use up the page's own. Refused calls have a budget of their own
//   for their diagnostic lines (kMaxRefusalLinesPerSecond), past which the
//   second's refusals are not reported one by one.
// - The view shows only pages of that origin: when the page goes to another
//   one (a link, a script, a redirect), the view stays where it is and the
//   address is handed to the system's handler (the desktop's browser).
// - A page that asks for a new window gets none inside the launcher: an
//   http(s) address is handed to the system's handler as well. At most
//   kMaxOpenedAddressesPerSecond addresses a second go there; a page that
//   asks for more is not heard for the rest of that second.
// - The host's own surface around the view: painted in the host background;
//   with a colour key equal to that background it is invisible and lets the
//   mouse through to the window beneath, so only the view is seen (a
//   layered window's colour key).
//
// One browser per host window. Backends: WebKitGTK on the GTK window
// backend, Headless (see HeadlessWeb.h) on the Headless one.
//
// GUI thread only. The browser belongs to whoever holds the object; it must
// be destroyed (or DestroyWindow called) before its host's window goes. A
// method given to AddExternalMethod may destroy the browser.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Web/WebAddress.h"
#include "Platform/Web/WebBackend.h"
#include "Platform/Window/Wnd.h"

namespace Platform {

// A colour as the desktop writes it: 0x00BBGGRR.
using COLORREF = uint32_t;
constexpr COLORREF RGB(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) | (static_cast<COLORREF>(blue) << 16);
}

// The pages call once for each thing the player does (a login, a server
// chosen), and nobody clicks ten times a second; a page's script in a loop
// would otherwise run the launcher's reactions and their log lines as fast
// as the GUI thread can go.
inline constexpr uint32_t kMaxExternalCallsPerSecond = 10;
// A refused call costs a diagnostic line and nothing else; a frame refused
// in a loop gets this many lines a second and one line for the rest.
inline constexpr uint32_t kMaxRefusalLinesPerSecond = 10;
// Each opened address starts the desktop's browser: a page gets one or two
// for a click, never a stream of them.
inline constexpr uint32_t kMaxOpenedAddressesPerSecond = 2;

// The operator's CA (a PEM file) that every web browser made afterwards
// trusts beside the system's, for pages of `hosts` only: the launcher's own
// pages served with certificates of its own CA. Set once at start-up, before
// the first browser; GUI thread. Other sites stay held to the system's CAs.
void SetWebTrust(const std::string& caFile, const std::vector<std::string>& hosts);

// Whether the web engine (WebKitGTK) has been loaded into the process: only
// a web browser on the GTK backend that was navigated loads it. GUI thread.
bool WebEngineLoaded();

class CWebBrowser : private detail::IWebViewEvents {
 public:
  // Receives the page's text in the ANSI character set.
  using ExternalMethod = std::function<void(const std::string& ansiText)>;

  CWebBrowser();
  ~CWebBrowser() override;
  CWebBrowser(const CWebBrowser&) = delete;
  CWebBrowser& operator=(const CWebBrowser&) = delete;

  // Creates the view in the top-level window `host` at `rect` (host client
  // coordinates). False when the host is no top-level window or already has
  // a browser.
  bool Create(CWnd& host, const CRect& rect);
  void DestroyWindow();
  bool IsWindow() const { return view_ != nullptr; }
  CWnd* GetHost() const;
  static CWebBrowser* FromHost(const CWnd& host);

  // Host client coordinates.
  void MoveWindow(const CRect& rect);
  CRect GetRect() const { return rect_; }

  // False (and reported) for an address that is not http(s) or not valid
  // text; nothing is loaded then and the allowed origin stays as it was.
  bool Navigate(std::string_view ansiAddress);
  // A page is likely to be shown soon (the player points at what opens it):
  // the engine gets ready as far as it can without a page, so that the page
  // comes quicker.
  // Nothing is loaded; the allowed origin stays as it is.
  void Prepare() {
    if (view_) view_->Prepare();
  }
  // The last address navigated to (UTF-8), empty before the first.
  const std::string& GetLocationURL() const { return address_; }

  // `name` must be an identifier (letters, digits, '_', '$'; not starting
  // with a digit); false otherwise. Adding a name again replaces its method.
  bool AddExternalMethod(const std::string& name, ExternalMethod method);

  // Called when the view has drawn a page that finished loading (once per
  // load; never on Headless, which draws nothing). It may destroy the browser.
  void SetPagePaintedHandler(std::function<void()> handler) { pagePainted_ = std::move(handler); }

  void SetHostBackground(COLORREF color);
  void SetHostColorKey(COLORREF key);
  // The parts of the host's client area that are seen and take input.
  std::vector<CRect> VisibleRegion() const;

  // What a page's call of window.external becomes, from either backend:
  // checked as described above. True when it reached the method.
  bool ReceiveExternalCall(const SExternalCall& call);
  detail::IWebView* View() const { return view_.get(); }

 private:
  void OnExternalCall(const SExternalCall& call) override { ReceiveExternalCall(call); }
  void OnNewWindowRequest(std::string_view utf8Address) override;
  bool OnPageLoad(std::string_view utf8Address) override;
  void OnPagePainted() override;
  void OnEngineError(std::string_view text) override;
  // Why the call may not reach its method (empty: it may); the text in the
  // ANSI character set in `ansi` when it may.
  std::string RefusalOf(const SExternalCall& call, std::string& ansi) const;
  void OpenWithSystem(std::string_view utf8Address);
  void UpdateSurface();

  // Events counted in whole seconds of the window clock.
  class CRateLimit {
   public:
    explicit CRateLimit(uint32_t perSecond) : perSecond_(perSecond) {}
    // True when the event may go on. The first one refused after one
    // allowed is reported with `dropNotice`; the rest of the run silently.
    bool Admit(const char* dropNotice);

   private:
    uint32_t perSecond_;
    int64_t secondStart_ = 0;
    uint32_t taken_ = 0;
    bool started_ = false;
    bool dropping_ = false;
  };

  HWND host_ = 0;
  std::unique_ptr<detail::IWebView> view_;
  CRect rect_;
  std::string address_;
  std::optional<SWebAddress> allowedOrigin_;  // none: no page may call or be shown
  CRateLimit calls_{kMaxExternalCallsPerSecond};
  CRateLimit refusals_{kMaxRefusalLinesPerSecond};
  CRateLimit opened_{kMaxOpenedAddressesPerSecond};
  std::map<std::string, ExternalMethod> methods_;
  std::function<void()> pagePainted_;
  COLORREF background_ = RGB(240, 240, 240);  // the desktop's dialog face
  bool hasColorKey_ = false;
  COLORREF colorKey_ = 0;
};

}  // namespace Platform
