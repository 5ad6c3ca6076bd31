#include "Platform/Web/WebBrowser.h"

#include "Platform/System/Shell.h"
#include "Platform/System/Text.h"

#include <unordered_map>

#include "Platform/System/Diagnostics.h"
#include "Platform/System/Text.h"
#include "Platform/Web/WebAddress.h"

namespace Platform {
namespace {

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
  MoveWindow(rect);
  return true;
}

void CWebBrowser::DestroyWindow() {
  if (!view_) return;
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
  allowedHost_ = parsed->host;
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
  view_->SetHostSurface({ToRgb(background_), hasColorKey_ && colorKey_ == background_}, VisibleRegion());
}

bool CWebBrowser::MayCallExternal(const SExternalCall& call) const {
  if ((call.scheme != "http" && call.scheme != "https") || allowedHost_.empty() || call.host != allowedHost_) {
    PLATFORM_ERROR("web page call %s refused: the calling document (%s) is not on the host of the launcher's page (%s)",
                   Printable(call.method).c_str(), PrintableHost(call.host).c_str(),
                   PrintableHost(allowedHost_).c_str());
    return false;
  }
  if (call.overlong || call.text.size() > kMaxExternalTextBytes) {
    PLATFORM_ERROR("web page call %s refused: its text of %zu characters is longer than %zu bytes",
                   Printable(call.method).c_str(), call.overlong ? call.textLength : call.text.size(),
                   kMaxExternalTextBytes);
    return false;
  }
  return true;
}

bool CWebBrowser::ReceiveExternalCall(const SExternalCall& call) {
  auto it = methods_.find(call.method);
  if (it == methods_.end()) {
    PLATFORM_ERROR("web page call refused: the launcher has no method %s", Printable(call.method).c_str());
    return false;
  }
  if (!MayCallExternal(call)) return false;
  std::optional<std::string> ansi = Utf8ToAnsi(call.text);
  if (!ansi) {
    PLATFORM_ERROR("web page call %s refused: its text is not valid in the character set %s",
                   call.method.c_str(), AnsiCharset().c_str());
    return false;
  }
  // A copy: the method may destroy this browser (and the table with it).
  ExternalMethod method = it->second;
  method(*ansi);
  return true;
}

void CWebBrowser::OnNewWindowRequest(std::string_view utf8Address) {
  if (!IsWebAddress(utf8Address)) {
    PLATFORM_ERROR("web page asked for a window with an address that is not http: or https:; nothing opened");
    return;
  }
  PLATFORM_INFO("web page asked for a new window; opening %.*s with the system",
                static_cast<int>(std::min<size_t>(utf8Address.size(), 512)), utf8Address.data());
  OpenAddress(std::string(utf8Address));
}

}  // namespace Platform
