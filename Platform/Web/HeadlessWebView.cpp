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

class HeadlessWebView : public detail::IWebView {
 public:
  explicit HeadlessWebView(detail::IWebViewEvents& events) : events_(events) {}

  void SetBounds(const CRect&) override {}
  void Navigate(const std::string& utf8Address) override { navigations_.push_back(utf8Address); }
  void SetExternalMethods(const std::vector<std::string>& names) override { methods_ = names; }
  void SetHostSurface(const detail::SHostSurface&, const std::vector<CRect>&) override {}

  detail::IWebViewEvents& Events() { return events_; }
  const std::vector<std::string>& Navigations() const { return navigations_; }
  const std::vector<std::string>& Methods() const { return methods_; }

 private:
  detail::IWebViewEvents& events_;
  std::vector<std::string> navigations_;
  std::vector<std::string> methods_;
};

// Addresses handed to the system; the only state any thread may read.
std::mutex g_openedMutex;
std::vector<std::string> g_opened;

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
  std::lock_guard<std::mutex> lock(g_openedMutex);
  g_opened.push_back(utf8Address);
}

}  // namespace detail

namespace HeadlessWeb {

std::vector<std::string> Navigations(const CWnd& host) {
  HeadlessWebView* view = ViewOf(host);
  return view ? view->Navigations() : std::vector<std::string>{};
}

std::vector<std::string> ExternalMethods(const CWnd& host) {
  HeadlessWebView* view = ViewOf(host);
  return view ? view->Methods() : std::vector<std::string>{};
}

bool CallExternal(const CWnd& host, std::string_view documentAddress, std::string_view method,
                  std::string_view utf8Text) {
  CWebBrowser* browser = CWebBrowser::FromHost(host);
  if (!browser || !ViewOf(host)) return false;
  std::optional<SWebAddress> document = ParseWebAddress(documentAddress);
  SExternalCall call{.method = std::string(method),
                     .text = std::string(utf8Text),
                     .textLength = utf8Text.size(),
                     .scheme = document ? document->scheme : "",
                     .host = document ? document->host : ""};
  return browser->ReceiveExternalCall(call);
}

void RequestNewWindow(const CWnd& host, std::string_view address) {
  if (HeadlessWebView* view = ViewOf(host)) view->Events().OnNewWindowRequest(address);
}

std::vector<std::string> OpenedAddresses() {
  std::lock_guard<std::mutex> lock(g_openedMutex);
  return g_opened;
}

void ClearOpenedAddresses() {
  std::lock_guard<std::mutex> lock(g_openedMutex);
  g_opened.clear();
}

}  // namespace HeadlessWeb
}  // namespace Platform
