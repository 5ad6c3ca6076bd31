#include "Platform/Web/WebBrowser.h"

#include <cctype>
#include <unordered_map>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"
#include "Platform/Web/WebAddress.h"

namespace Platform {
namespace {

static_assert(kMaxExternalCallsPerSecond == 10 && kMaxOpenedAddressesPerSecond == 2 && kMaxRefusalLinesPerSecond == 10,
              "the notices of CRateLimit name these limits");

// The browser of each host window (one at most).
std::unordered_map<HWND, CWebBrowser*>& Browsers() {
  static std::unordered_map<HWND, CWebBrowser*> browsers;
  return browsers;
}

bool IsIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 64 || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
      return false;
  return true;
}

// Page-supplied text for a log line: a name as it is, anything else not at all.
std::string Printable(std::string_view text) { return IsIdentifier(text) ? std::string(text) : "(not a name)"; }

// A host as a page reports it, bounded for the log (DNS names end at 253).
std::string PrintableHost(std::string_view host) {
  std::string out;
  for (char c : host.substr(0, 253))
    out += (c > 0x20 && c < 0x7F) ? c : '?';
  return out.empty() ? "(none)" : out;
}

// An address from a page for a log line, bounded.
std::string PrintableAddress(std::string_view address) {
  std::string out;
  for (char c : address.substr(0, 512))
    out += (c > 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::string PrintableOrigin(const std::optional<SWebAddress>& origin) {
  return origin ? PrintableHost(OriginText(*origin)) : "(none)";
}

// The calling document's origin as its parts say, for a log line.
std::string PrintableCaller(const SExternalCall& call) {
  std::string scheme = call.scheme.empty() ? "(none)" : call.scheme;
  if (scheme.back() != ':') scheme += ':';
  return PrintableHost(scheme + "//" + call.host + (call.port.empty() ? "" : ":" + call.port));
}

uint32_t ToRgb(COLORREF color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// On a desktop the address goes where the launcher's own links go (the
// shell's "open"); Headless records it for tests.
void OpenAddress(const std::string& utf8Address) {
  if (CurrentWindowBackend() != WindowBackend::Gtk) {
    detail::HeadlessOpenAddress(utf8Address);
    return;
  }
  SShellExecuteInfo info;
  info.verb = L"open";
  info.file = Utf8ToWide(utf8Address).value_or(std::wstring());
  const SShellExecuteResult result = ShellExecute(info);
  if (result.status != ShellStatus::Ok) PLATFORM_ERROR("cannot open the page's address: %s", result.error.c_str());
}

}  // namespace

CWebBrowser::CWebBrowser() = default;

CWebBrowser::~CWebBrowser() { DestroyWindow(); }

namespace {

detail::SWebTrust& Trust() {
  static detail::SWebTrust trust;
  return trust;
}

}  // namespace

void SetWebTrust(const std::string& caFile, const std::vector<std::string>& hosts) {
  Trust().caFile = caFile;
  Trust().hosts.clear();
  for (std::string host : hosts) {
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Trust().hosts.push_back(std::move(host));
  }
}

bool CWebBrowser::Create(CWnd& host, const CRect& rect) {
  if (view_ || !host.IsWindow() || host.GetParent() || !host.Native()) return false;
  if (Browsers().count(host.GetSafeHwnd())) {
    PLATFORM_ERROR("a window holds one web browser at most");
    return false;
  }
  view_ = CurrentWindowBackend() == WindowBackend::Gtk ? detail::CreateGtkWebView(host, *this)
                                                       : detail::CreateHeadlessWebView(host, *this);
  if (!view_) return false;
  host_ = host.GetSafeHwnd();
  Browsers()[host_] = this;
  std::vector<std::string> names;
  for (const auto& [name, method] : methods_) names.push_back(name);
  view_->SetExternalMethods(names);
  view_->SetTrust(Trust());
  MoveWindow(rect);
  return true;
}

void CWebBrowser::DestroyWindow() {
  if (!view_) return;
  if (CWnd* host = GetHost()) host->SetInputRegion(std::nullopt);
  Browsers().erase(host_);
  view_.reset();
  host_ = 0;
}

CWnd* CWebBrowser::GetHost() const { return CWnd::FromHandle(host_); }

CWebBrowser* CWebBrowser::FromHost(const CWnd& host) {
  auto it = Browsers().find(host.GetSafeHwnd());
  return it == Browsers().end() ? nullptr : it->second;
}

void CWebBrowser::MoveWindow(const CRect& rect) {
  rect_ = rect;
  if (!view_) return;
  view_->SetBounds(rect);
  UpdateSurface();
}

bool CWebBrowser::Navigate(std::string_view ansiAddress) {
  std::optional<std::string> utf8 = AnsiToUtf8(ansiAddress);
  std::optional<SWebAddress> parsed = utf8 ? ParseWebAddress(*utf8) : std::nullopt;
  if (!parsed) {
    PLATFORM_ERROR("web page not opened: \"%.*s\" is not an http: or https: address",
                   static_cast<int>(std::min<size_t>(ansiAddress.size(), 512)), ansiAddress.data());
    return false;
  }
  address_ = *utf8;
  allowedOrigin_ = *parsed;
  if (view_) view_->Navigate(address_);
  return true;
}

bool CWebBrowser::AddExternalMethod(const std::string& name, ExternalMethod method) {
  if (!IsIdentifier(name) || !method) return false;
  bool added = methods_.insert_or_assign(name, std::move(method)).second;
  if (added && view_) {
    std::vector<std::string> names;
    for (const auto& [known, unused] : methods_) names.push_back(known);
    view_->SetExternalMethods(names);
  }
  return true;
}

void CWebBrowser::SetHostBackground(COLORREF color) {
  background_ = color;
  UpdateSurface();
}

void CWebBrowser::SetHostColorKey(COLORREF key) {
  hasColorKey_ = true;
  colorKey_ = key;
  UpdateSurface();
}

std::vector<CRect> CWebBrowser::VisibleRegion() const {
  CWnd* host = GetHost();
  if (!host) return {};
  CRect client;
  host->GetClientRect(&client);
  if (!hasColorKey_ || colorKey_ != background_) return {client};
  CRect view{std::max(rect_.left, client.left), std::max(rect_.top, client.top),
             std::min(rect_.right, client.right), std::min(rect_.bottom, client.bottom)};
  if (view.IsRectEmpty()) return {};
  return {view};
}

void CWebBrowser::UpdateSurface() {
  if (!view_) return;
  const bool keyed = hasColorKey_ && colorKey_ == background_;
  // The host window takes the pointer only where the view is, from the
  // moment the surface is keyed: before any page is loaded, and before the
  // engine that would draw one exists, the invisible rest of the window must
  // not catch the clicks meant for the window beneath.
  if (CWnd* host = GetHost()) host->SetInputRegion(keyed ? std::optional(VisibleRegion()) : std::nullopt);
  view_->SetHostSurface({ToRgb(background_), keyed});
}

bool CWebBrowser::CRateLimit::Admit(const char* dropNotice) {
  const int64_t now = WindowClockNow();
  // A clock that went back starts a new second as well.
  if (!started_ || now - secondStart_ >= 1000 || now < secondStart_) {
    started_ = true;
    secondStart_ = now;
    taken_ = 0;
  }
  if (taken_ < perSecond_) {
    ++taken_;
    dropping_ = false;
    return true;
  }
  if (!dropping_) PLATFORM_ERROR("%s", dropNotice);
  dropping_ = true;
  return false;
}

std::string CWebBrowser::RefusalOf(const SExternalCall& call, std::string& ansi) const {
  if (methods_.find(call.method) == methods_.end())
    return "web page call refused: the launcher has no method " + Printable(call.method);
  const std::optional<SWebAddress> caller = WebOrigin(call.scheme, call.host, call.port);
  if (!allowedOrigin_ || !caller || *caller != *allowedOrigin_) {
    return "web page call " + Printable(call.method) + " refused: the calling document (" + PrintableCaller(call) +
           ") is not of the origin of the launcher's page (" + PrintableOrigin(allowedOrigin_) + ")";
  }
  // A frame of the same site may carry content the site does not vouch for
  // (an advertisement, a widget); only the page the launcher opened speaks.
  if (!call.mainFrame) {
    return "web page call " + Printable(call.method) +
           " refused: it came from a frame inside the page, not from the page itself";
  }
  if (call.overlong || call.text.size() > kMaxExternalTextBytes) {
    return "web page call " + Printable(call.method) + " refused: its text of " +
           std::to_string(call.overlong ? call.textLength : call.text.size()) + " characters is longer than " +
           std::to_string(kMaxExternalTextBytes) + " bytes";
  }
  std::optional<std::string> converted = Utf8ToAnsi(call.text);
  if (!converted) {
    return "web page call " + Printable(call.method) + " refused: its text is not valid in the character set " +
           AnsiCharset();
  }
  ansi = std::move(*converted);
  return {};
}

bool CWebBrowser::ReceiveExternalCall(const SExternalCall& call) {
  std::string ansi;
  const std::string refusal = RefusalOf(call, ansi);
  if (!refusal.empty()) {
    if (refusals_.Admit("web page calls refused over 10 a second: the rest of this second's refusals are not logged"))
      PLATFORM_ERROR("%s", refusal.c_str());
    return false;
  }
  // Counted once accepted: refused calls are bounded by their own budget
  // above and must not use up the page's.
  if (!calls_.Admit("web page calls over 10 a second: the calls of the rest of this second are dropped"))
    return false;
  // A copy: the method may destroy this browser (and the table with it).
  ExternalMethod method = methods_.find(call.method)->second;
  method(ansi);
  return true;
}

void CWebBrowser::OnNewWindowRequest(std::string_view utf8Address) {
  if (!IsWebAddress(utf8Address)) {
    PLATFORM_ERROR("web page asked for a window with an address that is not http: or https:; nothing opened");
    return;
  }
  PLATFORM_INFO("web page asked for a new window; opening %s with the system", PrintableAddress(utf8Address).c_str());
  OpenWithSystem(utf8Address);
}

bool CWebBrowser::OnPageLoad(std::string_view utf8Address) {
  const std::optional<SWebAddress> origin = ParseWebAddress(utf8Address);
  if (!origin) {
    PLATFORM_ERROR("web page: the page went to an address that is not http: or https:; refused");
    return false;
  }
  if (allowedOrigin_ && *origin == *allowedOrigin_) return true;
  // Another site inside the launcher's window would look like the launcher's
  // own page to the player; the player's browser shows it for what it is.
  PLATFORM_INFO("web page went to another site (%s, not %s); opening %s with the system",
                PrintableOrigin(origin).c_str(), PrintableOrigin(allowedOrigin_).c_str(),
                PrintableAddress(utf8Address).c_str());
  OpenWithSystem(utf8Address);
  return false;
}

void CWebBrowser::OnPagePainted() {
  // A copy: the handler may destroy this browser.
  if (std::function<void()> handler = pagePainted_) handler();
}

void CWebBrowser::OnEngineError(std::string_view text) {
  // The engine's own texts, never a page's.
  PLATFORM_ERROR("web page: %.*s", static_cast<int>(std::min<size_t>(text.size(), 512)), text.data());
}

void CWebBrowser::OpenWithSystem(std::string_view utf8Address) {
  if (!opened_.Admit("web page asked to open over 2 addresses a second: the rest of this second's are not opened"))
    return;
  OpenAddress(std::string(utf8Address));
}

}  // namespace Platform
