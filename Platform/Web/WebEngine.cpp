// The WebKitGTK engine as a module (VantorWebView.so, GtkWebView.cpp), and
// the view the GTK backend hands out until a page is shown: it keeps what it
// is told, and its first Navigate loads the module and makes the engine's
// view with it. The engine costs the launcher some 40 MB once mapped, and its
// view starts a web process and a network process (some 200 MB more) the
// moment it exists, so both wait for the first page the player asks for.
// The module stays to the end of the process (the engine registers types with
// GLib and runs threads of its own; it is linked not to be unloaded either).
#include "Platform/System/Diagnostics.h"
#include "Platform/System/DynamicLibrary.h"
#include "Platform/Web/WebBackend.h"
#include "Platform/Web/WebBrowser.h"

namespace Platform {
namespace {

using CreateWebView = detail::IWebView* (*)(void* gtkWindow, detail::IWebViewEvents* events);

// GUI thread only, like every web view.
struct SWebEngine {
  DynamicLibrary library;
  CreateWebView create = nullptr;
  bool tried = false;
};

SWebEngine& Engine() {
  static SWebEngine* engine = new SWebEngine();  // never destroyed: views may outlive static destruction
  return *engine;
}

CreateWebView LoadEngine() {
  SWebEngine& engine = Engine();
  if (engine.tried) return engine.create;
  engine.tried = true;
  if (!engine.library.Load(detail::kWebEngineModule)) {
    PLATFORM_ERROR("web pages cannot be shown: the web engine module %s was not loaded (%s)", detail::kWebEngineModule,
                   engine.library.LastError().c_str());
    return nullptr;
  }
  engine.create = engine.library.Function<CreateWebView>(detail::kWebEngineEntry);
  if (!engine.create)
    PLATFORM_ERROR("web pages cannot be shown: %s has no entry %s", engine.library.LoadedPath().c_str(), detail::kWebEngineEntry);
  return engine.create;
}

// Host client coordinates, methods and surface as the browser last gave
// them, handed on to the engine's view when it is made.
class CDeferredGtkWebView : public detail::IWebView {
 public:
  CDeferredGtkWebView(CWnd& host, detail::IWebViewEvents& events) : host_(host.GetSafeHwnd()), events_(events) {}

  void SetBounds(const CRect& rect) override {
    bounds_ = rect;
    if (view_) view_->SetBounds(rect);
  }
  void SetExternalMethods(const std::vector<std::string>& names) override {
    methods_ = names;
    if (view_) view_->SetExternalMethods(names);
  }
  void SetHostSurface(const detail::SHostSurface& surface) override {
    surface_ = surface;
    if (view_) view_->SetHostSurface(surface);
  }
  void SetTrust(const detail::SWebTrust& trust) override {
    trust_ = trust;
    if (view_) view_->SetTrust(trust);
  }
  void Navigate(const std::string& utf8Address) override {
    if (!view_ && !MakeView()) return;
    view_->Navigate(utf8Address);
  }
  void Prepare() override {
    if (!view_) MakeView();
  }

 private:
  bool MakeView() {
    CWnd* host = CWnd::FromHandle(host_);
    void* window = host ? host->NativeHandle() : nullptr;
    CreateWebView create = window ? LoadEngine() : nullptr;
    if (!create) return false;
    view_.reset(create(window, &events_));
    if (!view_) return false;
    view_->SetExternalMethods(methods_);
    view_->SetBounds(bounds_);
    view_->SetHostSurface(surface_);
    view_->SetTrust(trust_);
    return true;
  }

  HWND host_;
  detail::IWebViewEvents& events_;
  std::unique_ptr<detail::IWebView> view_;
  CRect bounds_;
  std::vector<std::string> methods_;
  detail::SHostSurface surface_;
  detail::SWebTrust trust_;
};

}  // namespace

bool WebEngineLoaded() { return Engine().create != nullptr; }

namespace detail {

std::unique_ptr<IWebView> CreateGtkWebView(CWnd& host, IWebViewEvents& events) {
  if (!host.NativeHandle()) return nullptr;
  return std::make_unique<CDeferredGtkWebView>(host, events);
}

}  // namespace detail
}  // namespace Platform
