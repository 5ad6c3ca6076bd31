// The GTK 3 backend: each top-level window is an undecorated GtkWindow with
// an RGBA visual; an owned window is transient for its owner's and stays out
// of the task list. Topmost is the desktop's keep-above state, and the
// stacking among our windows is asked of the window manager (restacking
// works without one too). Iconifying needs a window manager: without one the
// request changes nothing on screen. A layered image is painted as the window's whole content
// and its alpha channel becomes the window's input shape (unless the window
// names the parts that take input, as a colour-keyed web dialog does), so that clicks on
// fully transparent pixels reach whatever lies below. Timers, posted messages
// and idle run on the GLib main loop of the GUI thread.
#include <canberra.h>
#include <gtk/gtk.h>

#include <cstring>
#include <optional>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Path.h"
#include "Platform/System/Text.h"
#include "Platform/Window/Backend.h"
#include "Platform/Window/Wnd.h"

namespace Platform {
namespace {

std::string Utf8(std::wstring_view text) { return WideToUtf8(text).value_or(""); }

// The region of pixels that are not fully transparent: runs of each row.
cairo_region_t* OpaqueRegion(cairo_surface_t* image) {
  int width = cairo_image_surface_get_width(image);
  int height = cairo_image_surface_get_height(image);
  int stride = cairo_image_surface_get_stride(image);
  const uint8_t* data = cairo_image_surface_get_data(image);
  std::vector<cairo_rectangle_int_t> runs;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    int x = 0;
    while (x < width) {
      while (x < width && (row[x] >> 24) == 0) ++x;
      int start = x;
      while (x < width && (row[x] >> 24) != 0) ++x;
      if (x > start) runs.push_back({start, y, x - start, 1});
    }
  }
  return cairo_region_create_rectangles(runs.data(), static_cast<int>(runs.size()));
}

class GtkNativeWindow : public INativeWindow {
 public:
  GtkNativeWindow(CWnd& window, CWnd* owner) : window_(window) {
    widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtkWindow = GTK_WINDOW(widget_);
    gtk_window_set_decorated(gtkWindow, FALSE);
    gtk_widget_set_app_paintable(widget_, TRUE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget_)))
      gtk_widget_set_visual(widget_, visual);
    if (owner && owner->NativeHandle()) {
      gtk_window_set_transient_for(gtkWindow, GTK_WINDOW(owner->NativeHandle()));
      // An owned window has no entry of its own in the task list.
      gtk_window_set_skip_taskbar_hint(gtkWindow, TRUE);
      gtk_window_set_skip_pager_hint(gtkWindow, TRUE);
    }
    gtk_widget_add_events(widget_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                       GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                       GDK_STRUCTURE_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(widget_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(widget_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(widget_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(widget_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(widget_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(widget_, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(widget_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(widget_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(widget_, "window-state-event", G_CALLBACK(OnWindowState), this);
  }

  ~GtkNativeWindow() override {
    g_signal_handlers_disconnect_by_data(widget_, this);
    gtk_widget_destroy(widget_);
    if (image_) cairo_surface_destroy(image_);
  }

  void SetBounds(const CRect& screen) override {
    if (!(screen.TopLeft() == requested_)) {
      requested_ = screen.TopLeft();
      movePending_ = true;
      gtk_window_move(GTK_WINDOW(widget_), screen.left, screen.top);
    }
    if (screen.Width() > 0 && screen.Height() > 0) {
      gtk_widget_set_size_request(widget_, screen.Width(), screen.Height());
      gtk_window_resize(GTK_WINDOW(widget_), screen.Width(), screen.Height());
    }
  }

  void SetVisible(bool visible) override {
    if (visible)
      gtk_widget_show(widget_);
    else
      gtk_widget_hide(widget_);
  }

  void SetTitle(std::wstring_view title) override {
    gtk_window_set_title(GTK_WINDOW(widget_), Utf8(title).c_str());
  }

  void Minimize() override {
    RequestIconic(true);
    gtk_window_iconify(GTK_WINDOW(widget_));
  }

  void Restore() override {
    RequestIconic(false);
    gtk_window_deiconify(GTK_WINDOW(widget_));
  }

  void SetTopmost(bool topmost) override { gtk_window_set_keep_above(GTK_WINDOW(widget_), topmost); }

  void Activate() override { gtk_window_present(GTK_WINDOW(widget_)); }

  void SetIcons(const std::vector<const Bitmap*>& icons) override {
    GList* list = nullptr;
    for (const Bitmap* icon : icons) {
      (void)icon->Data();  // flushes drawing still pending on the surface
      auto* surface = static_cast<cairo_surface_t*>(icon->NativeSurface());
      // Takes the premultiplied pixels apart into the pixbuf's straight alpha.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, icon->Width(), icon->Height()))
        list = g_list_append(list, pixbuf);
    }
    gtk_window_set_icon_list(GTK_WINDOW(widget_), list);
    g_list_free_full(list, g_object_unref);
  }

  // Mapped, so that the window manager can place it (stacking requests for
  // windows it does not manage are dropped).
  GdkWindow* MappedWindow() const {
    return gtk_widget_get_mapped(widget_) ? gtk_widget_get_window(widget_) : nullptr;
  }

  void SetLayeredImage(const Bitmap& image, CPoint screen) override {
    cairo_surface_t* copy =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.Width(), image.Height());
    cairo_surface_flush(copy);
    const uint8_t* source = image.Data();
    uint8_t* target = cairo_image_surface_get_data(copy);
    int targetStride = cairo_image_surface_get_stride(copy);
    for (int y = 0; source && target && y < image.Height(); ++y)
      std::memcpy(target + static_cast<size_t>(y) * targetStride,
                  source + static_cast<size_t>(y) * image.Stride(),
                  static_cast<size_t>(image.Width()) * 4);
    cairo_surface_mark_dirty(copy);
    if (image_) cairo_surface_destroy(image_);
    image_ = copy;

    ApplyInputShape();
    SetBounds({screen.x, screen.y, screen.x + image.Width(), screen.y + image.Height()});
    gtk_widget_queue_draw(widget_);
  }

  void SetInputRegion(const std::optional<std::vector<CRect>>& region) override {
    inputRegion_ = region;
    ApplyInputShape();
  }

  bool BeginMoveDrag() override {
    movePending_ = false;
    gtk_window_begin_move_drag(GTK_WINDOW(widget_), 1, pressRootX_, pressRootY_, pressTime_);
    return true;
  }

  void* Handle() const override { return widget_; }

 private:
  // The region set, else the image's visible pixels, else the whole window.
  // GTK keeps the shape of a window not yet realized and applies it then, so
  // a window shown later is shaped from its first frame.
  void ApplyInputShape() {
    cairo_region_t* shape = nullptr;
    if (inputRegion_) {
      shape = cairo_region_create();
      for (const CRect& r : *inputRegion_) {
        const cairo_rectangle_int_t rect{r.left, r.top, r.Width(), r.Height()};
        if (rect.width > 0 && rect.height > 0) cairo_region_union_rectangle(shape, &rect);
      }
    } else if (image_) {
      shape = OpaqueRegion(image_);
    }
    gtk_widget_input_shape_combine_region(widget_, shape);
    if (shape) cairo_region_destroy(shape);
  }

  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (w->image_)
      cairo_set_source_surface(cr, w->image_, 0, 0);
    else
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    // GTK draws only a mapped window, and hands this frame to the display
    // when the handlers return: the first one with an image is on screen.
    if (w->image_ && !w->firstFrameTold_) {
      w->firstFrameTold_ = true;
      detail::DeliverFirstFrameShown(w->window_);
    }
    // Toolkit children (a web view placed in the window by another layer)
    // draw over this in the default handler; app-paintable keeps GTK from
    // painting a background of its own.
    return FALSE;
  }

  static gboolean OnButton(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    // Double clicks are recognised by the framework from the event times, so
    // GTK's own 2- and 3-button events are not passed on.
    if (event->button != 1 || (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE))
      return TRUE;
    bool press = event->type == GDK_BUTTON_PRESS;
    if (press) {
      w->pressRootX_ = static_cast<int>(event->x_root);
      w->pressRootY_ = static_cast<int>(event->y_root);
      w->pressTime_ = event->time;
    }
    detail::DeliverMouse(w->window_, press ? detail::MouseEvent::Down : detail::MouseEvent::Up,
                         static_cast<int>(event->x), static_cast<int>(event->y), event->time);
    return TRUE;
  }

  static gboolean OnMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    detail::DeliverMouse(w->window_, detail::MouseEvent::Move, static_cast<int>(event->x),
                         static_cast<int>(event->y), event->time);
    return TRUE;
  }

  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (event->mode == GDK_CROSSING_NORMAL)
      detail::DeliverMouse(w->window_, detail::MouseEvent::Leave, 0, 0, event->time);
    return FALSE;
  }

  static gboolean OnConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    // Until the position asked for has been reached, reports of older
    // positions are stale and would move the window object back.
    if (w->movePending_) {
      if (!(CPoint{x, y} == w->requested_)) return FALSE;
      w->movePending_ = false;
    }
    detail::DeliverMoved(w->window_, {x, y});
    return FALSE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    detail::DeliverClose(static_cast<GtkNativeWindow*>(self)->window_);
    return TRUE;
  }

  // Until the iconic state asked for is reached, reports of the other state
  // are stale (sent before the request was seen) and would undo it.
  void RequestIconic(bool iconic) {
    GdkWindow* window = gtk_widget_get_window(widget_);
    bool now = window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
    if (now == iconic)
      pendingIconic_.reset();
    else
      pendingIconic_ = iconic;
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    bool iconic = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (w->pendingIconic_) {
      if (*w->pendingIconic_ != iconic) return FALSE;
      w->pendingIconic_.reset();
    }
    detail::DeliverMinimized(w->window_, iconic);
    return FALSE;
  }

  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<GtkNativeWindow*>(self);
    switch (event->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_ISO_Enter:
        detail::DeliverKey(w->window_, VK_RETURN);
        return TRUE;
      case GDK_KEY_Escape:
        detail::DeliverKey(w->window_, VK_ESCAPE);
        return TRUE;
      default:
        return FALSE;
    }
  }

  CWnd& window_;
  GtkWidget* widget_ = nullptr;
  cairo_surface_t* image_ = nullptr;
  std::optional<std::vector<CRect>> inputRegion_;  // SetInputRegion; none: the image decides
  CPoint requested_{INT32_MIN, INT32_MIN};
  bool movePending_ = false;
  bool firstFrameTold_ = false;
  std::optional<bool> pendingIconic_;
  int pressRootX_ = 0, pressRootY_ = 0;
  guint32 pressTime_ = GDK_CURRENT_TIME;
};

class GtkBackend : public IWindowBackend {
 public:
  ~GtkBackend() override {
    if (sound_) ca_context_destroy(sound_);
  }

  WindowBackend Kind() const override { return WindowBackend::Gtk; }

  std::unique_ptr<INativeWindow> CreateNativeWindow(CWnd& window, CWnd* owner) override {
    return std::make_unique<GtkNativeWindow>(window, owner);
  }

  bool DispatchPending() override {
    bool any = false;
    // Bounded, so that a steady stream of native events cannot starve the
    // posted messages and timers of the framework.
    for (int i = 0; i < 64 && g_main_context_pending(nullptr); ++i) {
      g_main_context_iteration(nullptr, FALSE);
      any = true;
    }
    return any;
  }

  void Wait(int64_t timeoutMs) override {
    GSource* timeout = nullptr;
    if (timeoutMs >= 0) {
      timeout = g_timeout_source_new(static_cast<guint>(std::min<int64_t>(timeoutMs, G_MAXINT)));
      g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr,
                            nullptr);
      g_source_attach(timeout, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (timeout) {
      g_source_destroy(timeout);
      g_source_unref(timeout);
    }
  }

  void Wake() override { g_main_context_wakeup(nullptr); }

  void SetStacking(const std::vector<INativeWindow*>& topFirst) override {
    // Each shown window directly below the shown one above it; the window
    // manager keeps the keep-above layer apart by itself.
    GdkWindow* above = nullptr;
    for (INativeWindow* native : topFirst) {
      GdkWindow* window = static_cast<GtkNativeWindow*>(native)->MappedWindow();
      if (!window) continue;
      if (above) gdk_window_restack(window, above, FALSE);
      above = window;
    }
  }

  CRect WorkArea() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0, 1024, 768};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.x + area.width, area.y + area.height};
  }

  double Dpi() override {
    double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    if (dpi <= 0) dpi = 96.0;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    return dpi * (monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
  }

  int MessageBox(CWnd* owner, std::wstring_view text, std::wstring_view caption, UINT type,
                 const std::function<void()>& pump) override {
    GtkWindow* parent = owner && owner->NativeHandle() ? GTK_WINDOW(owner->NativeHandle()) : nullptr;
    GtkMessageType kind = GTK_MESSAGE_INFO;
    switch (type & MB_ICONMASK) {
      case MB_ICONERROR: kind = GTK_MESSAGE_ERROR; break;
      case MB_ICONQUESTION: kind = GTK_MESSAGE_QUESTION; break;
      case MB_ICONWARNING: kind = GTK_MESSAGE_WARNING; break;
      default: break;
    }
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, kind, GTK_BUTTONS_NONE, "%s",
                                               Utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Utf8(caption).c_str());
    if (type & MB_TOPMOST) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The answers are the response ids (all positive), in the desktop's order;
    // the first is the default button, which Enter presses.
    struct Button {
      int answer;
      const char* label;  // GTK's own, translated in its domain
    };
    std::vector<Button> buttons;
    switch (type & MB_TYPEMASK) {
      case MB_OKCANCEL: buttons = {{IDOK, "_OK"}, {IDCANCEL, "_Cancel"}}; break;
      case MB_YESNO: buttons = {{IDYES, "_Yes"}, {IDNO, "_No"}}; break;
      case MB_YESNOCANCEL: buttons = {{IDYES, "_Yes"}, {IDNO, "_No"}, {IDCANCEL, "_Cancel"}}; break;
      default: buttons = {{IDOK, "_OK"}}; break;
    }
    for (const Button& button : buttons)
      gtk_dialog_add_button(GTK_DIALOG(dialog), g_dgettext("gtk30", button.label), button.answer);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().answer);
    // Not gtk_dialog_run: the framework's own loop keeps turning meanwhile.
    gint response = GTK_RESPONSE_NONE;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer answer) {
                       *static_cast<gint*>(answer) = id;
                     }),
                     &response);
    gtk_widget_show(dialog);
    while (response == GTK_RESPONSE_NONE) pump();
    gtk_widget_destroy(dialog);
    // Closed (the window's close, Escape) rather than answered.
    return detail::IsMessageBoxAnswer(type, response) ? response : detail::DismissAnswer(type);
  }

  void PlaySound(std::wstring_view path) override {
    if (!sound_ && ca_context_create(&sound_) != CA_SUCCESS) {
      sound_ = nullptr;
      return;
    }
    std::string file = ToNativePath(WideToAnsiOrEmpty(path));
    // Playing is asynchronous; like the desktop call, the result is not reported.
    ca_context_play(sound_, 0, CA_PROP_MEDIA_FILENAME, file.c_str(), nullptr);
  }

 private:
  ca_context* sound_ = nullptr;
};

}  // namespace

std::unique_ptr<IWindowBackend> CreateGtkBackend() {
  // Our windows are drawn with cairo and web pages without the GPU: GDK's
  // probing of GL visuals as it opens the display loads the GL driver for
  // nothing and costs a few hundred milliseconds before the first window.
  // GDK reads the variable only here; it is taken away again, so programs
  // the launcher starts do not inherit it. A GDK_GL of the user's stays.
  // Called before the launcher starts threads of its own.
  const bool userGl = g_getenv("GDK_GL") != nullptr;
  if (!userGl) g_setenv("GDK_GL", "disable", TRUE);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (!userGl) g_unsetenv("GDK_GL");
  if (!opened) return nullptr;
  return std::make_unique<GtkBackend>();
}

}  // namespace Platform
