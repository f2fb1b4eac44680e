// The recorder's overlays as GTK popup windows: override-redirect, so they never take the focus
// and the window manager neither decorates nor moves them. Translucent through an RGBA visual
// when a compositor runs, opaque otherwise.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/gtk/gtk_handles.h"
#include "platform/overlays.h"
#include "platform/x11/x11_backend.h"

// PNG bytes and their length, decoded once by LoadLogo.
extern const std::uint8_t kLogoPng[];
extern const std::size_t kLogoPngSize;

namespace platform {
namespace {

using gtk::FontPtr;
using gtk::WidgetPtr;

constexpr int kNotifyHeight = 80;
constexpr int kIndicatorW = 75, kIndicatorH = 30;
constexpr int kTipW = 124, kTipH = 26;
// One full sway of the tip: TipTick steps through these 24 offsets, one every 70 ms, so the tip
// drifts from 0 to -6, back through 0 to +6, and returns to 0 about every 1.7 s.
constexpr int kTipOffsets[24] = {0, -1, -2, -3, -4, -5, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1};

void SetRgb(cairo_t* cr, int r, int g, int b, double alpha = 1.0) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, alpha);
}

// Kinds 1 and 2 get their own accent colours; every other value, including 0, falls to the
// default.
void Accent(int kind, int& r, int& g, int& b) {
  switch (kind) {
    case 1:
      r = 200, g = 60, b = 60;
      return;
    case 2:
      r = 210, g = 130, b = 20;
      return;
    default:
      r = 60, g = 180, b = 90;
      return;
  }
}

// Text in `font`, single line, vertically centred in the box, cut with an ellipsis if too wide.
void DrawText(cairo_t* cr, GtkWidget* w, const char* text, const PangoFontDescription* font, int left, int top,
              int right, int bottom, bool ellipsize) {
  PangoLayout* layout = gtk_widget_create_pango_layout(w, text);
  pango_layout_set_font_description(layout, font);
  // Limiting the layout to the box width is what lets the end ellipsis apply. The baseline-free
  // centring puts the text's top at top + (box height - text height) / 2; for the 30 px indicator
  // and a 14 px line that is y = 8.
  pango_layout_set_width(layout, (right - left) * PANGO_SCALE);
  if (ellipsize) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_move_to(cr, left, top + (bottom - top - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

class GtkOverlays final : public RecorderOverlays {
 public:
  GtkOverlays(OverlayCallbacks callbacks, GdkScreen* screen) : callbacks_(std::move(callbacks)), screen_(screen) {
    composited_ = gdk_screen_is_composited(screen);
    notify_font_ = gtk::MakeFont(10, 600);
    brand_font_ = gtk::MakeFont(20, 700);
    rec_font_ = gtk::MakeFont(11, 700);
    tip_font_ = gtk::MakeFont(9, 600);
    LoadLogo();

    // The notification starts 225 px wide at opacity 235/255. PlaceNotification can resize it
    // later, and notify_w_ tracks the current width.
    notify_ = MakePopup(225, kNotifyHeight, 235);
    atk_object_set_role(gtk_widget_get_accessible(notify_.get()), ATK_ROLE_NOTIFICATION);
    notify_w_ = 225;
    g_signal_connect(notify_.get(), "draw", G_CALLBACK(&GtkOverlays::DrawNotifyThunk), this);

    indicator_ = MakePopup(kIndicatorW, kIndicatorH, 225);
    // Popup windows get no pointer events by default; drag-to-move needs press, motion and
    // release.
    gtk_widget_add_events(indicator_.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(indicator_.get(), "draw", G_CALLBACK(&GtkOverlays::DrawIndicatorThunk), this);
    g_signal_connect(indicator_.get(), "button-press-event", G_CALLBACK(&GtkOverlays::PressThunk), this);
    g_signal_connect(indicator_.get(), "motion-notify-event", G_CALLBACK(&GtkOverlays::MotionThunk), this);
    g_signal_connect(indicator_.get(), "button-release-event", G_CALLBACK(&GtkOverlays::ReleaseThunk), this);
    g_signal_connect(indicator_.get(), "realize", G_CALLBACK(&GtkOverlays::IndicatorRealizeThunk), this);

    tip_ = MakePopup(kTipW, kTipH, 255);
    g_signal_connect(tip_.get(), "draw", G_CALLBACK(&GtkOverlays::DrawTipThunk), this);
    g_signal_connect(tip_.get(), "realize", G_CALLBACK(&GtkOverlays::TipRealizeThunk), this);
  }

  void ShowNotification(const std::string& text, int kind, int x, int y) override {
    text_ = text;
    kind_ = kind;
    // The text is painted: a screen reader hears it from the window's accessible name.
    atk_object_set_name(gtk_widget_get_accessible(notify_.get()), text.c_str());
    // The window is moved and redrawn before it is shown. gdk_window_raise comes after
    // gtk_widget_show because the GdkWindow only exists once the widget is realized.
    gtk_window_move(GTK_WINDOW(notify_.get()), x, y);
    gtk_widget_queue_draw(notify_.get());
    gtk_widget_show(notify_.get());
    gdk_window_raise(gtk_widget_get_window(notify_.get()));
    // One-shot: HideNotifyThunk hides the window 3000 ms later and returns G_SOURCE_REMOVE.
    hide_timer_.Start(3000, &GtkOverlays::HideNotifyThunk, this);
  }

  void PlaceNotification(int x, int y, int width, int height) override {
    notify_w_ = width;
    // gtk_widget_set_size_request only sets a minimum, so gtk_window_resize is also needed for the
    // window to shrink to the new size.
    gtk_widget_set_size_request(notify_.get(), width, height);
    gtk_window_resize(GTK_WINDOW(notify_.get()), width, height);
    gtk_window_move(GTK_WINDOW(notify_.get()), x, y);
  }

  int NotificationWidth() const override { return notify_w_; }

  void ShowIndicator(int x, int y, bool recording, bool click_through) override {
    recording_ = recording;
    click_through_ = click_through;
    gtk_window_move(GTK_WINDOW(indicator_.get()), x, y);
    // The window is shown first so that ApplyClickThrough finds a GdkWindow to shape; before
    // realization it would return without doing anything.
    gtk_widget_show(indicator_.get());
    ApplyClickThrough();
    gdk_window_raise(gtk_widget_get_window(indicator_.get()));
    gtk_widget_queue_draw(indicator_.get());
  }

  void HideIndicator() override {
    // Clears the drag flag so that a motion event arriving after hiding cannot move the window.
    EndDrag();
    gtk_widget_hide(indicator_.get());
  }

  int IndicatorWidth() const override { return kIndicatorW; }
  int IndicatorHeight() const override { return kIndicatorH; }

  void ShowTip(int base_x, int y) override {
    tip_base_x_ = base_x;
    tip_y_ = y;
    // Each ShowTip restarts the sway from base_x rather than continuing the previous cycle.
    tip_step_ = 0;
    gtk_window_move(GTK_WINDOW(tip_.get()), base_x, y);
    gtk_widget_show(tip_.get());
    gdk_window_raise(gtk_widget_get_window(tip_.get()));
    gtk_widget_queue_draw(tip_.get());
    tip_timer_.Start(70, &GtkOverlays::TipTickThunk, this);
  }

  void HideTip() override {
    tip_timer_.Stop();
    gtk_widget_hide(tip_.get());
  }

 private:
  WidgetPtr MakePopup(int w, int h, int alpha) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_screen(GTK_WINDOW(win), screen_);
    gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_widget_set_app_paintable(win, TRUE);
    gtk_widget_set_size_request(win, w, h);
    gtk_window_resize(GTK_WINDOW(win), w, h);
    // Without a compositor neither the RGBA visual nor the opacity is applied, so the popup is
    // opaque and the tip relies on ShapeTip instead.
    if (composited_) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen_)) gtk_widget_set_visual(win, rgba);
      gtk_widget_set_opacity(win, alpha / 255.0);
    }
    return WidgetPtr(win);
  }

  void LoadLogo() {
    GInputStream* in = g_memory_input_stream_new_from_data(kLogoPng, static_cast<gssize>(kLogoPngSize), nullptr);
    GdkPixbuf* full = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    if (!full) return;
    // If decoding fails, logo_ stays empty and DrawNotify leaves the logo out.
    logo_.reset(gdk_pixbuf_scale_simple(full, 28, 28, GDK_INTERP_HYPER));
    g_object_unref(full);
  }

  void DrawNotify(cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(notify_.get());
    const int h = gtk_widget_get_allocated_height(notify_.get());
    // SOURCE replaces the pixels, alpha included, so leftovers from an RGBA visual never show
    // through; later shapes blend with OVER.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetRgb(cr, 15, 15, 18);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    int r, g, b;
    Accent(kind_, r, g, b);
    SetRgb(cr, r, g, b);
    cairo_rectangle(cr, 0, 0, 8, h);
    cairo_fill(cr);
    // The content block is 56 px tall and centred vertically. At the default height of 80, top =
    // 12, the logo sits at y = 13, the heading box spans 8..38 and the message box spans 46..68,
    // ellipsized at w - 16.
    const int top = (h - 56) / 2;
    if (logo_) {
      gdk_cairo_set_source_pixbuf(cr, logo_.get(), 22, top + 1);
      cairo_paint(cr);
    }
    SetRgb(cr, 220, 220, 225);
    DrawText(cr, notify_.get(), "QUORVEL", brand_font_.get(), 56, top - 4, w - 16, top + 26, false);
    DrawText(cr, notify_.get(), text_.c_str(), notify_font_.get(), 22, top + 34, w - 16, top + 56, true);
  }

  void DrawIndicator(cairo_t* cr) {
    const int w = kIndicatorW, h = kIndicatorH;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetRgb(cr, 15, 15, 18);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    if (recording_) {
      SetRgb(cr, 154, 52, 34);
    } else {
      SetRgb(cr, 150, 150, 155);
    }
    cairo_set_line_width(cr, 1);
    // Offsetting by half a pixel puts the 1 px line on pixel centres, so the border is crisp.
    cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
    cairo_stroke(cr);
    // A 5 px dot centred at x = 19 in the same colour as the border: red while recording, grey
    // otherwise.
    cairo_arc(cr, 14 + 5, h / 2.0, 5, 0, 2 * M_PI);
    cairo_fill(cr);
    DrawText(cr, indicator_.get(), "REC", rec_font_.get(), 30, 0, w - 2, h, false);
  }

  void DrawTip(cairo_t* cr) {
    const int w = kTipW, h = kTipH, mid = h / 2;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Clearing to fully transparent means that with a compositor only the bar and the arrow are
    // visible.
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    SetRgb(cr, 224, 160, 74);
    // The bar is 117 px wide. The last 7 px hold a right-pointing arrow whose tip is at the
    // vertical middle, y = 13.
    cairo_rectangle(cr, 0, 0, w - 7, h);
    cairo_fill(cr);
    cairo_move_to(cr, w - 7, mid - 6);
    cairo_line_to(cr, w, mid);
    cairo_line_to(cr, w - 7, mid + 6);
    cairo_close_path(cr);
    cairo_fill(cr);
    SetRgb(cr, 28, 20, 10);
    DrawText(cr, tip_.get(), "Drag to move", tip_font_.get(), 10, 0, w - 11, h, false);
  }

  // A locked indicator takes no pointer input at all: an empty input shape sends every event to
  // whatever lies below, game included.
  void ApplyClickThrough() {
    GdkWindow* gw = gtk_widget_get_window(indicator_.get());
    if (!gw) return;
    if (click_through_) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
    }
  }

  // Without a compositor the tip's outline (bar plus arrow) is cut out with a window shape, the
  // stand-in for a colour key.
  void ShapeTip() {
    if (composited_) return;
    cairo_region_t* region = cairo_region_create();
    const cairo_rectangle_int_t bar{0, 0, kTipW - 7, kTipH};
    cairo_region_union_rectangle(region, &bar);
    const int mid = kTipH / 2;
    for (int dy = -6; dy <= 6; ++dy) {
      // Each row of the arrow shrinks as it moves away from the middle row. dy = 0 gives 7 px, dy
      // = 3 gives 7 - 21/6 = 4, and dy = ±6 gives 0, which is skipped.
      const int len = 7 - std::abs(dy) * 7 / 6;
      const cairo_rectangle_int_t row{kTipW - 7, mid + dy, len, 1};
      if (len > 0) cairo_region_union_rectangle(region, &row);
    }
    gtk_widget_shape_combine_region(tip_.get(), region);
    cairo_region_destroy(region);
    // In this uncomposited branch the tip also gets an empty input shape, so clicks pass through
    // it.
    if (GdkWindow* gw = gtk_widget_get_window(tip_.get())) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gw, empty, 0, 0);
      cairo_region_destroy(empty);
    }
  }

  void OnIndicatorRealize() {
    if (GdkWindow* gw = gtk_widget_get_window(indicator_.get())) {
      GdkCursor* c = gdk_cursor_new_from_name(gdk_window_get_display(gw), "move");
      if (c) {
        gdk_window_set_cursor(gw, c);
        g_object_unref(c);
      }
    }
    // ShowIndicator may have run before the GdkWindow existed, so the click-through state is
    // reapplied once the window is realized.
    ApplyClickThrough();
  }

  void OnPress(GdkEventButton* e) {
    // A locked indicator never starts a drag, and only the left button starts one.
    if (e->button != 1 || click_through_) return;
    dragging_ = true;
    // Remembers where inside the window the grab happened, so the window keeps that point under
    // the pointer during the drag.
    offset_x_ = static_cast<int>(e->x);
    offset_y_ = static_cast<int>(e->y);
    if (callbacks_.drag_started) callbacks_.drag_started();
  }

  void OnMotion(GdkEventMotion* e) {
    if (!dragging_) return;
    // The window's new corner is the pointer's root position minus the grab offset. A press at
    // (10, 12) with the pointer at (500, 300) puts the window at (490, 288).
    gtk_window_move(GTK_WINDOW(indicator_.get()), static_cast<int>(e->x_root) - offset_x_,
                    static_cast<int>(e->y_root) - offset_y_);
  }

  void OnRelease(GdkEventButton* e) {
    if (!dragging_ || e->button != 1) return;
    dragging_ = false;
    const int left = static_cast<int>(e->x_root) - offset_x_;
    const int top = static_cast<int>(e->y_root) - offset_y_;
    // Reports the final rectangle in root coordinates, sized by the fixed 75 x 30 indicator.
    if (callbacks_.drag_ended) callbacks_.drag_ended(left, top, left + kIndicatorW, top + kIndicatorH);
  }

  void EndDrag() { dragging_ = false; }

  void TipTick() {
    ++tip_step_;
    // tip_step_ is incremented before it is used, so the first tick moves the tip to offset -1.
    gtk_window_move(GTK_WINDOW(tip_.get()), tip_base_x_ + kTipOffsets[tip_step_ % 24], tip_y_);
  }

  static gboolean DrawNotifyThunk(GtkWidget*, cairo_t* cr, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->DrawNotify(cr);
    // TRUE stops other draw handlers, so GTK's default background never paints over this drawing.
    return TRUE;
  }
  static gboolean DrawIndicatorThunk(GtkWidget*, cairo_t* cr, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->DrawIndicator(cr);
    return TRUE;
  }
  static gboolean DrawTipThunk(GtkWidget*, cairo_t* cr, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->DrawTip(cr);
    return TRUE;
  }
  static gboolean PressThunk(GtkWidget*, GdkEventButton* e, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->OnPress(e);
    // Returning TRUE marks the event as handled, so it does not propagate further.
    return TRUE;
  }
  static gboolean MotionThunk(GtkWidget*, GdkEventMotion* e, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->OnMotion(e);
    return TRUE;
  }
  static gboolean ReleaseThunk(GtkWidget*, GdkEventButton* e, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->OnRelease(e);
    return TRUE;
  }
  static void IndicatorRealizeThunk(GtkWidget*, gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->OnIndicatorRealize();
  }
  static void TipRealizeThunk(GtkWidget*, gpointer self) noexcept { static_cast<GtkOverlays*>(self)->ShapeTip(); }
  static gboolean HideNotifyThunk(gpointer self) noexcept {
    auto* o = static_cast<GtkOverlays*>(self);
    o->hide_timer_.Forget();
    gtk_widget_hide(o->notify_.get());
    return G_SOURCE_REMOVE;
  }
  static gboolean TipTickThunk(gpointer self) noexcept {
    static_cast<GtkOverlays*>(self)->TipTick();
    // Keeps firing until HideTip stops tip_timer_.
    return G_SOURCE_CONTINUE;
  }

  OverlayCallbacks callbacks_;
  GdkScreen* screen_;
  bool composited_ = false;
  FontPtr notify_font_, brand_font_, rec_font_, tip_font_;
  gtk::PixbufPtr logo_;
  gtk::Timeout hide_timer_, tip_timer_;  // before the windows: stopped after they are gone
  WidgetPtr notify_, indicator_, tip_;
  std::string text_;
  int kind_ = 0;
  int notify_w_ = 225;
  // click_through_ starts true, so the indicator ignores the pointer until ShowIndicator sets it
  // otherwise.
  bool recording_ = false, click_through_ = true, dragging_ = false;
  int offset_x_ = 0, offset_y_ = 0;
  int tip_base_x_ = 0, tip_y_ = 0, tip_step_ = 0;
};

}  // namespace

namespace {

// The screen the overlays live on. On a Wayland desktop GTK talks Wayland, where a window cannot
// place itself or stay on top; the overlays then open a second connection, to XWayland, whose
// coordinates are also those of the monitor list and of the game's window. It stays open for the
// life of the process, as GTK's own display does. Nothing without either.
GdkScreen* OverlayScreen() {
  GdkDisplay* main = gdk_display_get_default();
  if (!main) return nullptr;
  // Any non-Wayland GDK display is used directly through its default screen.
  if (std::strcmp(G_OBJECT_TYPE_NAME(main), "GdkWaylandDisplay") != 0) return gdk_display_get_default_screen(main);
  // The static initializer runs once: a failed open, or an unset or empty DISPLAY, is not retried
  // for the rest of the process.
  static GdkDisplay* xwayland = [] {
    const char* name = std::getenv("DISPLAY");
    return name && *name ? gdk_display_open(name) : nullptr;
  }();
  return xwayland ? gdk_display_get_default_screen(xwayland) : nullptr;
}

}  // namespace

std::unique_ptr<RecorderOverlays> x11::CreateRecorderOverlays(OverlayCallbacks callbacks) {
  // GTK must be up (the main window's backend starts it); without a display there are no overlays.
  GdkScreen* screen = OverlayScreen();
  // No screen means no overlays; callers receive nullptr rather than an object.
  if (!screen) return nullptr;
  return std::make_unique<GtkOverlays>(std::move(callbacks), screen);
}

}  // namespace platform
