// The Headless web backend: no engine. The view keeps what it was asked to
// do; HeadlessWeb.h plays a page's requests into the browser.
#include <cstdio>
#include <mutex>

#include "Platform/System/Diagnostics.h"
#include "Platform/Web/HeadlessWeb.h"
#include "Platform/Web/WebAddress.h"
#include "Platform/Web/WebBrowser.h"

namespace Platform {
namespace {

// Navigating here only adds to a list. Navigate does not raise OnPageLoad, so a played page load
// has to come through NavigatePage, which asks the events object first.
class HeadlessWebView : public detail::IWebView {
 public:
  explicit HeadlessWebView(detail::IWebViewEvents& events) : events_(events) {}

  void SetBounds(const CRect&) override {}
  void Navigate(const std::string& utf8Address) override { navigations_.push_back(utf8Address); }
  void SetExternalMethods(const std::vector<std::string>& names) override { methods_ = names; }
  void SetHostSurface(const detail::SHostSurface&) override {}
  // Nothing is fetched without a display: no certificate to check.
  void SetTrust(const detail::SWebTrust&) override {}

  detail::IWebViewEvents& Events() { return events_; }
  const std::vector<std::string>& Navigations() const { return navigations_; }
  const std::vector<std::string>& Methods() const { return methods_; }
  const std::vector<std::string>& RefusedPageLoads() const { return refusedPageLoads_; }
  void RefusePageLoad(std::string_view address) { refusedPageLoads_.emplace_back(address); }

 private:
  // Held by reference, not owned: the events object must outlive the view, since RequestNewWindow
  // and NavigatePage call through it.
  detail::IWebViewEvents& events_;
  std::vector<std::string> navigations_;
  std::vector<std::string> methods_;
  std::vector<std::string> refusedPageLoads_;
};

// Addresses handed to the system; the only state any thread may read.
std::mutex g_openedMutex;
// Guarded by g_openedMutex at each use, and it grows until ClearOpenedAddresses is called, as it
// belongs to no view.
std::vector<std::string> g_opened;

// Null both when no browser belongs to the host and when its view is of another backend, because
// dynamic_cast gives null for either. The pointer is borrowed, so callers fetch it anew on each
// call instead of keeping it.
HeadlessWebView* ViewOf(const CWnd& host) {
  CWebBrowser* browser = CWebBrowser::FromHost(host);
  return browser ? dynamic_cast<HeadlessWebView*>(browser->View()) : nullptr;
}

}  // namespace

namespace detail {

std::unique_ptr<IWebView> CreateHeadlessWebView(CWnd&, IWebViewEvents& events) {
  return std::make_unique<HeadlessWebView>(events);
}

void HeadlessOpenAddress(const std::string& utf8Address) {
  std::fprintf(stderr, "[open address] %s\n", utf8Address.c_str());
  // Taken after the print, so the lock covers just the list and is not held during output to
  // stderr.
  std::lock_guard<std::mutex> lock(g_openedMutex);
  g_opened.push_back(utf8Address);
}

}  // namespace detail

namespace HeadlessWeb {

// Returns a copy, which stays valid when the view records more addresses or is destroyed.
std::vector<std::string> Navigations(const CWnd& host) {
  HeadlessWebView* view = ViewOf(host);
  return view ? view->Navigations() : std::vector<std::string>{};
}

std::vector<std::string> ExternalMethods(const CWnd& host) {
  HeadlessWebView* view = ViewOf(host);
  return view ? view->Methods() : std::vector<std::string>{};
}

namespace {

// The location parts of a document at `documentAddress`, as an engine would
// report them; an address that is not http(s) keeps only its scheme.
bool CallFrom(const CWnd& host, std::string_view documentAddress, bool mainFrame, std::string_view method,
              std::string_view utf8Text) {
  CWebBrowser* browser = CWebBrowser::FromHost(host);
  // The second test keeps a played call away from a browser whose view is not a Headless one.
  if (!browser || !ViewOf(host)) return false;
  SExternalCall call;
  call.method = std::string(method);
  call.text = std::string(utf8Text);
  // Counted in bytes. `overlong` stays false whatever the size, so a text of 5000 bytes is passed
  // whole with a length of 5000, and applying the limit is left to the receiver.
  call.textLength = utf8Text.size();
  call.mainFrame = mainFrame;
  if (std::optional<SWebAddress> document = ParseWebAddress(documentAddress)) {
    call.scheme = document->scheme;
    call.host = document->host;
    call.port = std::to_string(document->port);
  } else {
    // "about:blank" leaves "about" with host and port empty. Without a colon, find gives npos and
    // the whole text becomes the scheme. An http address that fails to parse keeps "http" but no
    // host, which WebOrigin turns down.
    call.scheme = std::string(documentAddress.substr(0, documentAddress.find(':')));
  }
  return browser->ReceiveExternalCall(call);
}

}  // namespace

bool CallExternal(const CWnd& host, std::string_view documentAddress, std::string_view method,
                  std::string_view utf8Text) {
  return CallFrom(host, documentAddress, true, method, utf8Text);
}

bool CallExternalFromFrame(const CWnd& host, std::string_view frameAddress, std::string_view method,
                           std::string_view utf8Text) {
  return CallFrom(host, frameAddress, false, method, utf8Text);
}

void RequestNewWindow(const CWnd& host, std::string_view address) {
  if (HeadlessWebView* view = ViewOf(host)) view->Events().OnNewWindowRequest(address);
}

bool NavigatePage(const CWnd& host, std::string_view address) {
  HeadlessWebView* view = ViewOf(host);
  if (!view) return false;
  if (view->Events().OnPageLoad(address)) return true;
  // Reached when the events object said no. An accepted address is recorded in neither list, so
  // Navigations shows only what came through Navigate.
  view->RefusePageLoad(address);
  return false;
}

std::vector<std::string> RefusedPageLoads(const CWnd& host) {
  HeadlessWebView* view = ViewOf(host);
  return view ? view->RefusedPageLoads() : std::vector<std::string>{};
}

std::vector<std::string> OpenedAddresses() {
  // The returned copy is made before the lock is released, so a concurrent HeadlessOpenAddress
  // cannot change the list midway.
  std::lock_guard<std::mutex> lock(g_openedMutex);
  return g_opened;
}

void ClearOpenedAddresses() {
  std::lock_guard<std::mutex> lock(g_openedMutex);
  g_opened.clear();
}

}  // namespace HeadlessWeb
}  // namespace Platform
