/*
 * The launcher's undecorated main GTK window, sized and centred for the screen DPI. It shows a
 * painted splash (logo and a starting caption on a dark background) until SetContent replaces it
 * with the page widget. Create must run first, and most other methods do nothing while window_ is
 * null. Destroy clears window_ before destroying it, so later calls and the destructor see it
 * gone. NotePress records button presses on the window or the content, so BeginMoveDrag can start
 * a window move from the latest one.
 */
#include "platform/linux/gtk_window.h"

#include <pango/pangocairo.h>

#include <cstdint>
#include <initializer_list>

// The PNG bytes and their length, which LoadLogo reads through a memory stream.
extern const std::uint8_t kLogoPng[];
extern const std::size_t kLogoPngSize;

namespace platform::linux_gtk {
namespace {

// Computes a rounded a*b/c in 64-bit, used to scale sizes given for 96 DPI; for example,
// MulDiv(88, 144, 96) = (12672 + 48) / 96 = 132.
int MulDiv(int a, int b, int c) { return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c); }

// Paints the background on every draw. Only while the splash is visible does it add the logo,
// centred and lifted by 14 units, and the caption below it, all scaled from 96 DPI. Returning TRUE
// stops other draw handlers.
gboolean DrawSplash(GtkWidget* widget, cairo_t* cr, gpointer data) noexcept {
  auto* self = static_cast<GtkMainWindow*>(data);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  cairo_set_source_rgb(cr, 10 / 255.0, 8 / 255.0, 6 / 255.0);
  cairo_paint(cr);
  if (!self->SplashVisible()) return TRUE;

  const int dpi = self->Dpi();
  const int cx = w / 2;
  const int cy = h / 2;
  const int size = MulDiv(88, dpi, 96);
  const int lift = MulDiv(14, dpi, 96);
  if (GdkPixbuf* logo = self->Logo()) {
    // A scaled copy is made on each draw and released after painting; when scaling fails, only the
    // logo is skipped.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(logo, size, size, GDK_INTERP_HYPER);
    if (scaled) {
      gdk_cairo_set_source_pixbuf(cr, scaled, cx - size / 2, cy - size / 2 - lift);
      cairo_paint(cr);
      g_object_unref(scaled);
    }
  }

  PangoLayout* layout = pango_cairo_create_layout(cr);
  // Inter when installed; fontconfig falls back to the system's sans-serif otherwise.
  PangoFontDescription* font = pango_font_description_from_string("Inter, sans-serif");
  pango_font_description_set_weight(font, PANGO_WEIGHT_NORMAL);
  // 9 points are converted to pixels at dpi/72: at 96 DPI, MulDiv(9, 96, 72) = 900 / 72 = 12 px.
  pango_font_description_set_absolute_size(font, MulDiv(9, dpi, 72) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "LAUNCHER IS STARTING", -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_set_source_rgb(cr, 130 / 255.0, 105 / 255.0, 70 / 255.0);
  // The caption is centred by its measured width and starts 10 units below the logo's bottom edge.
  cairo_move_to(cr, cx - tw / 2, cy + size / 2 - lift + MulDiv(10, dpi, 96));
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(font);
  g_object_unref(layout);
  return TRUE;
}

gboolean OnPress(GtkWidget*, GdkEventButton* event, gpointer data) noexcept {
  static_cast<GtkMainWindow*>(data)->NotePress(event);
  return FALSE;  // the page still gets the click
}

// Falls back to 96 when GDK reports no positive resolution; otherwise the value is rounded, so
// 143.6 becomes 144.
int SystemDpi() {
  const double res = gdk_screen_get_resolution(gdk_screen_get_default());
  return res > 0 ? static_cast<int>(res + 0.5) : 96;
}

}  // namespace

// Returns a new pixbuf the caller owns, or null when the bytes do not decode; any error is
// discarded.
GdkPixbuf* LoadLogo() {
  GInputStream* in = g_memory_input_stream_new_from_data(kLogoPng, static_cast<gssize>(kLogoPngSize), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return pixbuf;
}

GtkMainWindow::GtkMainWindow() = default;

GtkMainWindow::~GtkMainWindow() {
  Destroy();
  if (logo_) g_object_unref(logo_);
}

bool GtkMainWindow::Create(const char* title, int width, int height) {
  dpi_ = SystemDpi();
  logo_ = LoadLogo();
  const int w = MulDiv(width, dpi_, 96);
  const int h = MulDiv(height, dpi_, 96);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_widget_set_size_request(window_, w, h);
  gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
  gtk_widget_set_name(window_, "QUORVELLauncherWnd");

  if (logo_) {
    GList* icons = nullptr;
    // Two icon sizes. The window keeps its own references, so the list and its pixbufs are
    // released right after.
    for (int s : {48, 16}) {
      if (GdkPixbuf* icon = gdk_pixbuf_scale_simple(logo_, s, s, GDK_INTERP_HYPER)) icons = g_list_append(icons, icon);
    }
    gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // Centred in the primary monitor's work area; pinned to its left/top edge when it is smaller.
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // With a 1920-wide work area at x 0 and w 960, x is 480; an 800-wide area with w 960 gives
    // area.x itself.
    const int x = area.width < w ? area.x : area.x + (area.width - w) / 2;
    const int y = area.height < h ? area.y : area.y + (area.height - h) / 2;
    gtk_window_move(GTK_WINDOW(window_), x, y);
  }

  splash_ = gtk_drawing_area_new();
  g_signal_connect(splash_, "draw", G_CALLBACK(DrawSplash), this);
  gtk_container_add(GTK_CONTAINER(window_), splash_);
  gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(OnPress), this);
  return true;
}

void GtkMainWindow::Show() {
  if (!window_) return;
  // The X server fills the window with the page's background colour from the moment it maps it,
  // before this thread gets to paint anything (the web view comes up after the window).
  gtk_widget_realize(window_);
  const GdkRGBA background{10 / 255.0, 8 / 255.0, 6 / 255.0, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window_), &background);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show_all(window_);
  // The map request goes to the X server now, not when the loop next runs: start-up has more work
  // to do on this thread before that.
  gdk_display_flush(gtk_widget_get_display(window_));
}

void GtkMainWindow::Raise(std::uint32_t timestamp) {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  // A zero timestamp falls back to GDK_CURRENT_TIME.
  gtk_window_present_with_time(GTK_WINDOW(window_), timestamp ? timestamp : GDK_CURRENT_TIME);
}

void GtkMainWindow::Minimize() {
  if (!window_) return;
  gtk_window_iconify(GTK_WINDOW(window_));
  minimized_ = true;
}

void GtkMainWindow::Restore() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_));
  minimized_ = false;
}

bool GtkMainWindow::IsMinimized() const {
  // Before the window is realized there is no GDK window to ask, so the flag kept by Minimize and
  // Restore answers. After that, the real state wins, which also covers iconifying by the window
  // manager.
  if (!window_ || !gtk_widget_get_window(window_)) return minimized_;
  return (gdk_window_get_state(gtk_widget_get_window(window_)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkMainWindow::NotePress(const GdkEventButton* event) {
  // Only single presses are recorded; double- and triple-press events leave the last single press
  // in place.
  if (!event || event->type != GDK_BUTTON_PRESS) return;
  press_.valid = true;
  press_.button = static_cast<int>(event->button);
  press_.x_root = static_cast<int>(event->x_root);
  press_.y_root = static_cast<int>(event->y_root);
  press_.time = event->time;
}

void GtkMainWindow::BeginMoveDrag() {
  if (!window_ || !press_.valid) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), press_.button, press_.x_root, press_.y_root, press_.time);
  // Cleared so one press starts at most one drag.
  press_.valid = false;
}

void GtkMainWindow::SetContent(void* native_widget) {
  if (!window_ || !native_widget) return;
  auto* widget = static_cast<GtkWidget*>(native_widget);
  // The splash drawing area is removed and splash_ cleared, so SetSplashVisible no longer queues
  // draws on it.
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_))) gtk_container_remove(GTK_CONTAINER(window_), child);
  splash_ = nullptr;
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK);
  // Connected before the widget's own handler runs, so the press is seen even when the page eats it.
  g_signal_connect(widget, "button-press-event", G_CALLBACK(OnPress), this);
  gtk_container_add(GTK_CONTAINER(window_), widget);
  gtk_widget_show(widget);
}

void GtkMainWindow::SetSplashVisible(bool visible) {
  splash_visible_ = visible;
  if (splash_) gtk_widget_queue_draw(splash_);
}

void GtkMainWindow::Destroy() {
  if (!window_) return;
  GtkWidget* w = window_;
  // window_ is cleared before gtk_widget_destroy so a repeated Destroy, including the one from the
  // destructor, does nothing.
  window_ = nullptr;
  splash_ = nullptr;
  gtk_widget_destroy(w);
}

}  // namespace platform::linux_gtk
