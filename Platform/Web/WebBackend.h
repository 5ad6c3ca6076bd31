#pragma once
// Internal to Platform/Web: the seam between CWebBrowser and a browser engine
// (WebKitGTK, or Headless without a display). The engine shows pages and
// reports what pages ask for; every decision about those requests (which
// document may call the launcher, how often, how long a text may be, which
// page the view may show, which addresses are opened) is CWebBrowser's, so
// that each backend inherits it unchanged.
// GUI thread only.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Window/WinTypes.h"

namespace Platform {

class CWnd;

// The longest text a page may hand to an external method, in UTF-8 bytes.
// Server descriptions and login answers are a few hundred bytes; the bound
// keeps a hostile page from pushing megabytes through the launcher.
inline constexpr size_t kMaxExternalTextBytes = 4096;

// A call of window.external.<method>(text) as the calling frame saw it. The
// document's parts are read where its page cannot change them (the engine's
// own view of the frame's location).
struct SExternalCall {
  std::string method;
  std::string text;         // UTF-8; empty when `overlong`
  bool overlong = false;    // the page's text was over the limit and was not sent
  size_t textLength = 0;    // the length the page gave (UTF-16 units or bytes)
  std::string scheme;       // of the calling document, with or without ':'
  std::string host;         // of the calling document, as its location reports it
  std::string port;         // of the calling document, as its location reports it (empty: default)
  bool mainFrame = false;   // the calling document is the view's top document, not a frame in it
};

namespace detail {

// What a page asks of the launcher; implemented by CWebBrowser.
class IWebViewEvents {
 public:
  virtual ~IWebViewEvents() = default;
  // Delivered from the GUI loop, never from inside the engine: the handler
  // may destroy the browser.
  virtual void OnExternalCall(const SExternalCall& call) = 0;
  // The page asked for a new window (a link with a target, window.open).
  virtual void OnNewWindowRequest(std::string_view utf8Address) = 0;
  // The view's top document is about to become the one at `utf8Address`
  // (after any redirect): a link, a script or the launcher's own Navigate.
  // False: the view keeps what it shows and loads nothing of it.
  virtual bool OnPageLoad(std::string_view utf8Address) = 0;
  // The view has drawn a page that finished loading (once per load).
  virtual void OnPagePainted() = 0;
  // Something the engine refused or could not do, for the log.
  virtual void OnEngineError(std::string_view text) = 0;
};

// A CA the engine trusts beside the system's, for pages of `hosts` only
// (lower case, as ParseWebAddress gives them); no `caFile`: none.
struct SWebTrust {
  std::string caFile;  // PEM, a path of the system's file functions
  std::vector<std::string> hosts;
};

// How the host window's surface around the view looks.
struct SHostSurface {
  uint32_t background = 0;   // 0xRRGGBB
  bool keyed = false;        // the background is the colour key: invisible (clicks pass: the host's input region)
};

class IWebView {
 public:
  virtual ~IWebView() = default;
  // Host client coordinates.
  virtual void SetBounds(const CRect& rect) = 0;
  virtual void Navigate(const std::string& utf8Address) = 0;
  // A page is likely to be asked for soon: the engine may get ready for it
  // (be loaded, start its network process). Nothing is loaded or shown.
  virtual void Prepare() {}
  // The methods pages find on window.external (names are identifiers).
  virtual void SetExternalMethods(const std::vector<std::string>& names) = 0;
  // The host window itself is told which parts take input (its input region).
  virtual void SetHostSurface(const SHostSurface& surface) = 0;
  // Before the first Navigate. A page of one of the hosts whose certificate
  // is refused only because its CA is unknown to the system is shown when
  // the CA file's certificates vouch for it and that host.
  virtual void SetTrust(const SWebTrust& trust) = 0;
};

// Null when the host has no native window of that backend. The WebKitGTK
// view comes from the engine module (WebEngine.cpp), loaded and made when the
// view is first navigated.
std::unique_ptr<IWebView> CreateGtkWebView(CWnd& host, IWebViewEvents& events);
// The engine module's file and its entry point:
//   IWebView* VantorCreateGtkWebView(void* gtkWindow, IWebViewEvents* events)
inline constexpr const char* kWebEngineModule = "VantorWebView.so";
inline constexpr const char* kWebEngineEntry = "VantorCreateGtkWebView";
std::unique_ptr<IWebView> CreateHeadlessWebView(CWnd& host, IWebViewEvents& events);

void HeadlessOpenAddress(const std::string& utf8Address);

}  // namespace detail
}  // namespace Platform
