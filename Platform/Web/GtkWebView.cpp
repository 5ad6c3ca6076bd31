// The WebKitGTK backend, built as the module VantorWebView.so that
// WebEngine.cpp loads when a web view is first asked to show a page: a
// launcher that shows no page never maps the engine nor starts its processes.
// The module sees nothing of the launcher but the interfaces of WebBackend.h;
// what it has to report goes through IWebViewEvents.
//
// The view sits on a GtkFixed that fills the host's
// GtkWindow (an undecorated RGBA toplevel of the window layer); the fixed
// paints the host's surface around the view, or nothing at all when that
// surface is colour-keyed; the host window's input shape is then the view's
// rectangle (set by CWebBrowser through the window layer, before this module
// is loaded), so that the window beneath is seen and clicked everywhere else.
//
// window.external: a user script in the page's own script world defines it,
// in the top document only (frames find none); each method fires a DOM event
// with the method and the text. A second user script, in an isolated world
// of ours that page scripts cannot reach, listens for that event in every
// frame, reads there (where the page cannot redefine them) the frame's
// location and whether it is the top document, and posts method, text,
// origin and frame to a script-message handler registered only in that
// world. The native side hands the call to CWebBrowser, which accepts only
// the top document of the origin it navigated to. A frame that fires the
// event itself reports its own origin and that it is a frame; it cannot
// reach the handler any other way.
//
// Certificates: the engine holds https pages to the system's CAs. The
// operator's own CA (SetTrust) vouches only for its hosts and only where the
// engine's one objection was that CA being unknown: the certificate is then
// checked against the CA file for that host (name and validity included) and,
// when it passes, allowed for that host alone and the page loaded again.
//
// The page the view shows: every response that would become the top
// document is put to CWebBrowser first (OnPageLoad), so a link, a script or
// a redirect to another site never shows inside the launcher.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "Platform/Modules/ModuleExport.h"
#include "Platform/Web/WebAddress.h"
#include "Platform/Web/WebBackend.h"

namespace Platform {
namespace {

constexpr const char* kWorld = "vantor-external";
constexpr const char* kHandler = "vantorExternal";
constexpr const char* kEvent = "vantor-external-call";
// A method name longer than this is no name of ours; the isolated world drops
// the call before it crosses to the launcher.
constexpr int kMaxMethodLength = 64;

std::string Replace(std::string text, std::string_view key, std::string_view value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

std::string ToHex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// The page's world: window.external with one function per method. The text
// is made a string here, as a desktop automation call would convert it.
std::string PageScript(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "\"" : ",\"") + name + "\"";
  return Replace(Replace(R"JS((function () {
  var external = {};
  [@NAMES@].forEach(function (name) {
    external[name] = function (text) {
      document.dispatchEvent(new CustomEvent("@EVENT@", {detail: {method: name, text: String(text)}}));
    };
  });
  try {
    Object.defineProperty(window, "external", {value: external, configurable: true, enumerable: true});
  } catch (e) {
    window.external = external;
  }
})();)JS",
                         "@NAMES@", list),
                 "@EVENT@", kEvent);
}

// Our isolated world: the frame's location as the engine knows it, and the
// text only when it is within the limit (a longer one would be refused; only
// its length travels).
std::string IsolatedScript() {
  std::string script = R"JS((function () {
  var handler = window.webkit.messageHandlers.@HANDLER@;
  var location = window.location;
  document.addEventListener("@EVENT@", function (event) {
    var call = event.detail;
    if (!call || typeof call.method !== "string" || typeof call.text !== "string" ||
        call.method.length > @MAXNAME@)
      return;
    var overlong = call.text.length > @LIMIT@;
    handler.postMessage({method: call.method, text: overlong ? "" : call.text, overlong: overlong,
                         length: call.text.length, scheme: location.protocol, host: location.hostname,
                         port: location.port, mainFrame: window.top === window});
  }, true);
})();)JS";
  script = Replace(script, "@HANDLER@", kHandler);
  script = Replace(script, "@EVENT@", kEvent);
  script = Replace(script, "@MAXNAME@", std::to_string(kMaxMethodLength));
  return Replace(script, "@LIMIT@", std::to_string(kMaxExternalTextBytes));
}

std::string StringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data) text.assign(data, size);
    g_bytes_unref(bytes);
  }
  if (value) g_object_unref(value);
  return text;
}

double NumberProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  double number = value && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
  if (value) g_object_unref(value);
  return number;
}

bool BoolProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  bool flag = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  return flag;
}

// Addresses a frame of the view may show: the web, and the blank documents
// pages create for frames.
bool MayShow(const char* address) {
  return address && (IsWebAddress(address) || std::string_view(address).starts_with("about:"));
}

class GtkWebView : public detail::IWebView {
 public:
  GtkWebView(GtkWindow* window, detail::IWebViewEvents& events) : events_(events), window_(window) {
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    fixed_ = gtk_fixed_new();
    g_object_ref_sink(fixed_);
    g_signal_connect(fixed_, "draw", G_CALLBACK(OnDrawSurface), this);
    gtk_container_add(GTK_CONTAINER(window_), fixed_);

    content_ = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message is missed.
    std::string signal = std::string("script-message-received::") + kHandler;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_in_world(content_, kHandler, kWorld);

    // Drawn in software into the window's cairo surface: an RGBA toplevel
    // with a colour-keyed surface needs no GL, and pages here are simple.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "enable-webgl", FALSE,
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
    // The launcher's views share one web process: each process of its own
    // would cost as much memory as the launcher itself.
    view_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, "settings", settings,
                                    "related-view", Views().empty() ? nullptr : Views().front()->view_, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);
    Views().push_back(this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(OnCreateWindow), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
    g_signal_connect_after(view_, "draw", G_CALLBACK(OnViewDrawn), this);
    gtk_fixed_put(GTK_FIXED(fixed_), view_, 0, 0);
    gtk_widget_show(view_);
    gtk_widget_show(fixed_);
    gtk_widget_grab_focus(view_);
  }

  ~GtkWebView() override {
    std::erase(Views(), this);
    if (paintedSource_) g_source_remove(paintedSource_);
    if (retrySource_) g_source_remove(retrySource_);
    for (Pending* pending : std::vector<Pending*>(pending_)) g_source_remove(pending->source);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(fixed_, this);
    if (window_) {
      g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    // Destroying the fixed takes the view out of the window with it.
    gtk_widget_destroy(fixed_);
    g_object_unref(view_);
    g_object_unref(fixed_);
    g_object_unref(content_);
    if (trustedCAs_) g_object_unref(trustedCAs_);
  }

  void SetBounds(const CRect& rect) override {
    gtk_fixed_move(GTK_FIXED(fixed_), view_, rect.left, rect.top);
    gtk_widget_set_size_request(view_, std::max(rect.Width(), 1), std::max(rect.Height(), 1));
  }

  void Navigate(const std::string& utf8Address) override {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), utf8Address.c_str());
  }

  void SetExternalMethods(const std::vector<std::string>& names) override {
    webkit_user_content_manager_remove_all_scripts(content_);
    AddScript(PageScript(names), nullptr, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    // In every frame, so that a frame's attempt is seen (and refused) too.
    AddScript(IsolatedScript(), kWorld, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
  }

  void SetTrust(const detail::SWebTrust& trust) override {
    if (trustedCAs_) g_object_unref(trustedCAs_);
    trustedCAs_ = nullptr;
    trustedHosts_ = trust.hosts;
    if (trust.caFile.empty()) return;
    GError* error = nullptr;
    trustedCAs_ = g_tls_file_database_new(trust.caFile.c_str(), &error);
    if (!trustedCAs_) {
      events_.OnEngineError("the CA file " + trust.caFile + " cannot be used for pages: " +
                            (error ? error->message : "unknown error"));
    }
    if (error) g_error_free(error);
  }

  void SetHostSurface(const detail::SHostSurface& surface) override {
    surface_ = surface;
    if (window_) gtk_widget_queue_draw(fixed_);
  }

 private:
  // A page's call waiting for the GUI loop: the engine's signal is no place
  // to run the launcher's reaction, which may destroy this view.
  struct Pending {
    GtkWebView* view;
    SExternalCall call;
    guint source = 0;
  };

  void AddScript(const std::string& source, const char* world, WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  void Schedule(SExternalCall call) {
    auto* pending = new Pending{this, std::move(call)};
    pending->source = g_idle_add_full(G_PRIORITY_DEFAULT, RunPending, pending,
                                      [](gpointer data) { delete static_cast<Pending*>(data); });
    pending_.push_back(pending);
  }

  static gboolean RunPending(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GtkWebView* view = pending->view;
    std::erase(view->pending_, pending);
    // The view may be gone after this; the record lives until the source ends.
    view->events_.OnExternalCall(pending->call);
    return G_SOURCE_REMOVE;
  }

  // The views alive, oldest first (GUI thread).
  static std::vector<GtkWebView*>& Views() {
    static std::vector<GtkWebView*> views;
    return views;
  }

  // A finished load is painted at the view's next drawing; the report waits
  // for the GUI loop, outside the drawing.
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    if (event != WEBKIT_LOAD_FINISHED) return;
    view->paintPending_ = true;
    gtk_widget_queue_draw(view->view_);
  }

  static gboolean OnViewDrawn(GtkWidget*, cairo_t*, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    if (view->paintPending_ && !view->paintedSource_) {
      view->paintPending_ = false;
      view->paintedSource_ = g_idle_add(
          [](gpointer data) -> gboolean {
            auto* painted = static_cast<GtkWebView*>(data);
            painted->paintedSource_ = 0;
            painted->events_.OnPagePainted();  // may destroy the view
            return G_SOURCE_REMOVE;
          },
          view);
    }
    return FALSE;
  }

  static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value)) return;
    SExternalCall call;
    call.method = StringProperty(value, "method");
    call.text = StringProperty(value, "text");
    call.overlong = BoolProperty(value, "overlong");
    double length = NumberProperty(value, "length");
    call.textLength = length > 0 && length < 1e15 ? static_cast<size_t>(length) : call.text.size();
    call.scheme = StringProperty(value, "scheme");
    call.host = StringProperty(value, "host");
    call.port = StringProperty(value, "port");
    call.mainFrame = BoolProperty(value, "mainFrame");
    static_cast<GtkWebView*>(self)->Schedule(std::move(call));
  }

  static gboolean OnDrawSurface(GtkWidget* widget, cairo_t* cr, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    // Colour-keyed: the window backend has already cleared the surface to
    // transparent; nothing of the host's own colour may show.
    if (!view->surface_.keyed) {
      uint32_t rgb = view->surface_.background;
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
      cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
      cairo_fill(cr);
      cairo_restore(cr);
    }
    return FALSE;  // the view draws over it
  }

  static const char* RequestAddress(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? webkit_uri_request_get_uri(request) : nullptr;
  }

  static std::string ResponseAddress(WebKitResponsePolicyDecision* decision) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const char* address = response ? webkit_uri_response_get_uri(response) : nullptr;
    return address ? address : "";
  }

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        const char* address = RequestAddress(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        if (MayShow(address)) return FALSE;
        view->events_.OnEngineError("navigation to an address that is not http: or https: refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        const char* address = RequestAddress(
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        view->events_.OnNewWindowRequest(address ? address : "");
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // The address after every redirect: what the top document would be.
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            !view->events_.OnPageLoad(ResponseAddress(response))) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        // Nothing is downloaded from a page into the player's folders.
        if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
        view->events_.OnEngineError("a download was refused");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  // The page again, from the GUI loop rather than inside the engine's
  // report of the failed load.
  void Retry(const char* address) {
    retryAddress_ = address;
    if (retrySource_) return;
    retrySource_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* view = static_cast<GtkWebView*>(data);
          view->retrySource_ = 0;
          webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view->view_), view->retryAddress_.c_str());
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Whether the operator's CA vouches for `certificate` as `origin`'s.
  bool TrustedByOperator(const SWebAddress& origin, GTlsCertificate* certificate) const {
    if (!trustedCAs_ || std::find(trustedHosts_.begin(), trustedHosts_.end(), origin.host) == trustedHosts_.end())
      return false;
    GSocketConnectable* identity = g_network_address_new(origin.host.c_str(), origin.port);
    const GTlsCertificateFlags flags =
        g_tls_database_verify_chain(trustedCAs_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    g_object_unref(identity);
    return flags == 0;
  }

  static gboolean OnTlsErrors(WebKitWebView* web, const gchar* address, GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, gpointer self) {
    auto* view = static_cast<GtkWebView*>(self);
    const std::optional<SWebAddress> origin = address ? ParseWebAddress(address) : std::nullopt;
    // Allowed once per host: a second refusal means the allowance did not
    // help, and the page is not asked for in a loop.
    if (origin && errors == G_TLS_CERTIFICATE_UNKNOWN_CA && !view->allowedHosts_.count(origin->host) &&
        view->TrustedByOperator(*origin, certificate)) {
      view->allowedHosts_.insert(origin->host);
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(web), certificate,
                                                        origin->host.c_str());
      view->Retry(address);
      return TRUE;
    }
    view->events_.OnEngineError(std::string("the page ") + (address ? address : "") +
                                " was not shown: its certificate is not trusted (TLS errors 0x" +
                                ToHex(static_cast<unsigned>(errors)) + ")");
    return FALSE;  // the engine shows its error page
  }

  // window.open and "open in new window": no second browser in the launcher.
  static GtkWidget* OnCreateWindow(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    const char* address = RequestAddress(action);
    static_cast<GtkWebView*>(self)->events_.OnNewWindowRequest(address ? address : "");
    return nullptr;
  }

  detail::IWebViewEvents& events_;
  GtkWindow* window_;  // weak: cleared when the window goes first
  GtkWidget* fixed_ = nullptr;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  detail::SHostSurface surface_;
  GTlsDatabase* trustedCAs_ = nullptr;  // the operator's CA file; null: none
  std::vector<std::string> trustedHosts_;
  std::set<std::string> allowedHosts_;  // hosts whose certificate was allowed
  std::string retryAddress_;            // the page loaded again once allowed
  guint retrySource_ = 0;
  std::vector<Pending*> pending_;
  bool paintPending_ = false;  // a load finished; its first drawing is reported
  guint paintedSource_ = 0;    // the report waiting for the GUI loop
};

}  // namespace

}  // namespace Platform

// The module's one entry point (see kWebEngineEntry): a view in the GtkWindow
// `gtkWindow`, owned by the caller; null when it is no empty GtkWindow.
VANTOR_EXPORT Platform::detail::IWebView* VantorCreateGtkWebView(void* gtkWindow,
                                                                 Platform::detail::IWebViewEvents* events) {
  auto* widget = static_cast<GtkWidget*>(gtkWindow);
  if (!widget || !events || !GTK_IS_WINDOW(widget)) return nullptr;
  if (gtk_bin_get_child(GTK_BIN(widget))) {
    events->OnEngineError("web view not created: the window already has content");
    return nullptr;
  }
  return new Platform::GtkWebView(GTK_WINDOW(widget), *events);
}
