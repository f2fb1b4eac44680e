// The upload window and its result dialog in GTK: fixed layout in logical pixels scaled by the
// display's resolution, every control drawn with cairo so the palette and the hover easing are
// the launcher's own on any desktop theme.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/upload_window.h"
#include "platform/gtk/gtk_handles.h"

namespace platform {
namespace {

using gtk::FontPtr;
using gtk::MakeFont;
using gtk::PixbufPtr;
using gtk::WidgetPtr;

struct Rgb {
  int r, g, b;
};
constexpr Rgb kBackground{0x0A, 0x08, 0x06};
constexpr Rgb kSelected{0x28, 0x1E, 0x10};
constexpr Rgb kAccent{0xE0, 0xA0, 0x4A};
constexpr Rgb kText{0xEC, 0xDA, 0xB0};
constexpr Rgb kSecondary{0x6A, 0x56, 0x38};
constexpr Rgb kPlaceholder{0x14, 0x10, 0x0A};
constexpr Rgb kLine{0x2E, 0x22, 0x12};
constexpr Rgb kTrack{0x1D, 0x18, 0x10};
constexpr int kRowHeight = 76;

void SetColor(cairo_t* cr, Rgb c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

Rgb Mix(Rgb from, Rgb to, double f) {
  const double e = (3 - 2 * f) * f * f;
  auto ch = [e](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * e)); };
  return {ch(from.r, to.r), ch(from.g, to.g), ch(from.b, to.b)};
}

double DisplayScale() {
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

void DrawText(cairo_t* cr, const char* text, const PangoFontDescription* font, Rgb color, double x, double y,
              double width, PangoAlignment align) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text, -1);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_alignment(layout, align);
  SetColor(cr, color);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// Height of one line of `font`, for centring text in a box.
double LineHeight(GtkWidget* w, const PangoFontDescription* font) {
  PangoLayout* layout = gtk_widget_create_pango_layout(w, "Ag");
  pango_layout_set_font_description(layout, font);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  return height;
}

// A button or link drawn by hand, with the eased hover fraction of its colours.
struct Control {
  enum Kind { kButton, kLink, kDangerLink, kCopyButton, kAppealButton };
  GtkWidget* area = nullptr;
  Kind kind = kLink;
  std::string text;
  PangoAlignment align = PANGO_ALIGN_LEFT;
  const PangoFontDescription* font = nullptr;
  bool hover = false;
  bool pressed = false;
  bool enabled = true;
  double fraction = 0;
  std::function<void()> clicked;
};

class Animator {
 public:
  void Add(Control* c) {
    if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) controls_.push_back(c);
  }
  void Kick() {
    if (!timer_.Active()) timer_.Start(16, &Animator::Tick, this);
  }

 private:
  static gboolean Tick(gpointer self) noexcept {
    auto* a = static_cast<Animator*>(self);
    bool moving = false;
    for (Control* c : a->controls_) {
      if (!c->area) continue;
      const double target = c->hover ? 1.0 : 0.0;
      const double before = c->fraction;
      c->fraction = c->hover ? std::min(1.0, c->fraction + 0.1) : std::max(0.0, c->fraction - 0.16);
      if (std::fabs(c->fraction - target) > 0.001) moving = true;
      if (c->fraction != before) gtk_widget_queue_draw(c->area);
    }
    if (moving) return G_SOURCE_CONTINUE;
    a->timer_.Forget();
    return G_SOURCE_REMOVE;
  }
  std::vector<Control*> controls_;
  gtk::Timeout timer_;
};

void DrawControl(Control& c, cairo_t* cr) {
  const double w = gtk_widget_get_allocated_width(c.area);
  const double h = gtk_widget_get_allocated_height(c.area);
  const double f = c.enabled ? c.fraction : 0;
  if (c.kind == Control::kLink || c.kind == Control::kDangerLink) {
    const Rgb color =
        c.kind == Control::kLink ? Mix({0xA0, 0x78, 0x3C}, kAccent, f) : Mix({0x9A, 0x34, 0x22}, {0xC8, 0x4A, 0x1A}, f);
    DrawText(cr, c.text.c_str(), c.font, color, 0, (h - LineHeight(c.area, c.font)) / 2, w, c.align);
    return;
  }
  Rgb fill_rest{0x1D, 0x18, 0x10}, fill_hover{0x22, 0x1A, 0x12}, border_rest = kLine, border_hover{0x50, 0x3C, 0x16};
  Rgb pressed_fill = kPlaceholder;
  if (c.kind == Control::kCopyButton) {
    fill_rest = kPlaceholder;
    fill_hover = {0x1D, 0x18, 0x10};
    border_rest = {0x1E, 0x16, 0x0C};
    border_hover = kLine;
    pressed_fill = kBackground;
  }
  const bool down = c.pressed && c.hover && c.enabled;
  SetColor(cr, down ? pressed_fill : Mix(fill_rest, fill_hover, f));
  cairo_rectangle(cr, 0, 0, w, h);
  cairo_fill(cr);
  SetColor(cr, down ? (c.kind == Control::kCopyButton ? border_rest : kLine) : Mix(border_rest, border_hover, f));
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, 0.5, 0.5, w - 1, h - 1);
  cairo_stroke(cr);
  DrawText(cr, c.text.c_str(), c.font, c.enabled ? kText : kSecondary, 4, (h - LineHeight(c.area, c.font)) / 2, w - 8,
           PANGO_ALIGN_CENTER);
}

void SetHandCursor(GtkWidget* w) {
  g_signal_connect(w, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) noexcept {
                     GdkWindow* win = gtk_widget_get_window(widget);
                     GdkCursor* hand = gdk_cursor_new_from_name(gdk_window_get_display(win), "pointer");
                     gdk_window_set_cursor(win, hand);
                     if (hand) g_object_unref(hand);
                   }),
                   nullptr);
}

// Makes `c` a live control: drawing, hover tracking and clicks.
GtkWidget* MakeControl(Control& c, Animator& animator) {
  c.area = gtk_drawing_area_new();
  // Painted controls still say what they are, so screen readers (and the desktop's automation)
  // can find and press them.
  AtkObject* a11y = gtk_widget_get_accessible(c.area);
  atk_object_set_role(
      a11y, c.kind == Control::kLink || c.kind == Control::kDangerLink ? ATK_ROLE_LINK : ATK_ROLE_PUSH_BUTTON);
  atk_object_set_name(a11y, c.text.c_str());
  gtk_widget_add_events(
      c.area, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  animator.Add(&c);
  SetHandCursor(c.area);
  struct Ctx {
    Control* c;
    Animator* a;
  };
  auto* ctx = new Ctx{&c, &animator};
  g_object_set_data_full(
      G_OBJECT(c.area), "quorvel-control", ctx, +[](gpointer p) noexcept { delete static_cast<Ctx*>(p); });
  g_signal_connect(c.area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) noexcept -> gboolean {
                     DrawControl(*static_cast<Ctx*>(p)->c, cr);
                     return TRUE;
                   }),
                   ctx);
  auto crossing = +[](GtkWidget*, GdkEventCrossing* e, gpointer p) noexcept -> gboolean {
    auto* x = static_cast<Ctx*>(p);
    x->c->hover = e->type == GDK_ENTER_NOTIFY;
    x->a->Kick();
    gtk_widget_queue_draw(x->c->area);
    return FALSE;
  };
  g_signal_connect(c.area, "enter-notify-event", G_CALLBACK(crossing), ctx);
  g_signal_connect(c.area, "leave-notify-event", G_CALLBACK(crossing), ctx);
  g_signal_connect(c.area, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) noexcept -> gboolean {
                     auto* x = static_cast<Ctx*>(p);
                     if (e->button == 1) x->c->pressed = true;
                     gtk_widget_queue_draw(x->c->area);
                     return TRUE;
                   }),
                   ctx);
  g_signal_connect(c.area, "button-release-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer p) noexcept -> gboolean {
                     auto* x = static_cast<Ctx*>(p);
                     const bool click = x->c->pressed && x->c->hover && e->button == 1 && x->c->enabled;
                     x->c->pressed = false;
                     gtk_widget_queue_draw(x->c->area);
                     if (click && x->c->clicked) x->c->clicked();
                     return TRUE;
                   }),
                   ctx);
  return c.area;
}

void ApplyCss() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      "window.quorvel-upload, window.quorvel-upload list, window.quorvel-upload row,"
      " window.quorvel-upload scrolledwindow, window.quorvel-upload viewport"
      " { background-color: #0A0806; background-image: none; }"
      "window.quorvel-upload row { padding: 0; border: none; outline: none; }"
      "window.quorvel-upload scrollbar { background-color: #0A0806; border: none; }"
      "window.quorvel-upload scrollbar slider { background-color: #2E2212; min-width: 6px;"
      " border: none; }"
      "window.quorvel-upload entry { color: #ECDAB0; background-color: #0A0806;"
      " background-image: none; border: 1px solid #2E2212; box-shadow: none; }"
      "window.quorvel-upload entry selection { background-color: #281E10; color: #ECDAB0; }",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

class GtkUploadWindow final : public UploadWindow {
 public:
  GtkUploadWindow(void* owner, UploadWindowCallbacks callbacks)
      : owner_(static_cast<GtkWidget*>(owner)), cb_(std::move(callbacks)), scale_(DisplayScale()) {
    ApplyCss();
    font_ = MakeFont(9 * scale_, 400);
    font_semibold_ = MakeFont(9 * scale_, 600);
    font_small_ = MakeFont(8 * scale_, 400);
    font_symbol_ = MakeFont(13 * scale_, 400);
    pango_font_description_set_family(font_symbol_.get(), "Segoe UI Symbol, DejaVu Sans, Sans");
    Build();
  }

  ~GtkUploadWindow() override {
    closing_ = true;
    dialog_.reset();
    window_.reset();
  }

  void SetRows(const std::vector<UploadRow>& rows) override {
    rows_ = rows;
    thumbs_.clear();
    thumbs_.resize(rows.size());
    GList* children = gtk_container_get_children(GTK_CONTAINER(list_));
    for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      GtkWidget* area = gtk_drawing_area_new();
      gtk_widget_set_size_request(area, -1, Px(kRowHeight));
      g_object_set_data(G_OBJECT(area), "quorvel-row", GINT_TO_POINTER(static_cast<int>(i)));
      g_signal_connect(area, "draw", G_CALLBACK(&GtkUploadWindow::OnDrawRow), this);
      gtk_list_box_insert(GTK_LIST_BOX(list_), area, -1);
      const std::string spoken = rows[i].name + ", " + rows[i].date +
                                 (rows[i].duration.empty() ? "" : ", " + rows[i].duration) + ", " + rows[i].size;
      if (GtkListBoxRow* r = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), static_cast<int>(i)))
        atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(r)), spoken.c_str());
    }
    gtk_widget_show_all(list_);
    if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), 0)) {
      gtk_list_box_select_row(GTK_LIST_BOX(list_), first);
    }
  }

  void SetRowDuration(int row, const std::string& duration) override {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    rows_[static_cast<std::size_t>(row)].duration = duration;
    RedrawRow(row);
  }

  void SetRowThumbnail(int row, int width, int height, const std::vector<std::uint8_t>& rgb) override {
    if (row < 0 || static_cast<std::size_t>(row) >= thumbs_.size() || width <= 0 || height <= 0 ||
        rgb.size() < static_cast<std::size_t>(width) * height * 3) {
      return;
    }
    // The pixbuf gets its own copy; the caller's vector dies with its message.
    GBytes* bytes = g_bytes_new(rgb.data(), rgb.size());
    thumbs_[static_cast<std::size_t>(row)].reset(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3));
    g_bytes_unref(bytes);
    RedrawRow(row);
  }

  void ClearThumbnails() override {
    for (auto& t : thumbs_) t.reset();
  }

  int SelectedRow() const override {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list_));
    return row ? gtk_list_box_row_get_index(row) : -1;
  }

  void SetStatus(const std::string& text) override {
    status_text_ = text;
    gtk_widget_queue_draw(status_);
  }

  void SetProgress(int percent) override {
    progress_value_ = std::clamp(percent, 0, 100);
    gtk_widget_queue_draw(progress_);
  }

  void SetUploadEnabled(bool enabled) override {
    upload_.enabled = enabled;
    gtk_widget_queue_draw(upload_.area);
  }

  void SetConnection(bool connected, bool drive_folder_known) override {
    drive_visible_ = drive_folder_known;
    disconnect_visible_ = connected;
    ApplyConnectionVisibility();
  }

  void Present() override {
    if (!placed_) {
      placed_ = true;
      gtk_widget_show_all(window_.get());
      // Beside the main window: centred on it, then a little to the right.
      if (owner_ && gtk_widget_get_visible(owner_)) {
        int ox = 0, oy = 0, ow = 0, oh = 0;
        gtk_window_get_position(GTK_WINDOW(owner_), &ox, &oy);
        gtk_window_get_size(GTK_WINDOW(owner_), &ow, &oh);
        gtk_window_move(GTK_WINDOW(window_.get()), ox + (ow - Px(518)) / 2 + Px(80), oy + (oh - Px(548)) / 2);
      }
      ApplyConnectionVisibility();
    }
    gtk_widget_show(window_.get());
    gtk_window_present(GTK_WINDOW(window_.get()));
  }

  bool Visible() const override { return gtk_widget_get_visible(window_.get()); }

  void ShowResult(const std::string& link) override;

 private:
  int Px(double logical) const { return static_cast<int>(std::lround(logical * scale_)); }

  void Place(GtkWidget* w, double x, double y, double width, double height) {
    gtk_widget_set_size_request(w, Px(width), Px(height));
    gtk_fixed_put(GTK_FIXED(fixed_), w, Px(x), Px(y));
  }

  GtkWidget* TextArea(std::string* text, const PangoFontDescription* font, const Rgb* color,
                      PangoAlignment align = PANGO_ALIGN_CENTER) {
    GtkWidget* area = gtk_drawing_area_new();
    struct Ctx {
      std::string* text;
      const PangoFontDescription* font;
      const Rgb* color;
      PangoAlignment align;
    };
    auto* ctx = new Ctx{text, font, color, align};
    g_object_set_data_full(
        G_OBJECT(area), "quorvel-text", ctx, +[](gpointer p) noexcept { delete static_cast<Ctx*>(p); });
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer p) noexcept -> gboolean {
                       auto* x = static_cast<Ctx*>(p);
                       const double h = gtk_widget_get_allocated_height(w);
                       DrawText(cr, x->text->c_str(), x->font, *x->color, 0, (h - LineHeight(w, x->font)) / 2,
                                gtk_widget_get_allocated_width(w), x->align);
                       return TRUE;
                     }),
                     ctx);
    return area;
  }

  void Build() {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_.reset(win);
    gtk_window_set_title(GTK_WINDOW(win), "Upload Replays");
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_style_context_add_class(gtk_widget_get_style_context(win), "quorvel-upload");
    if (owner_) {
      gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(owner_));
      if (GList* icons = gtk_window_get_icon_list(GTK_WINDOW(owner_))) {
        gtk_window_set_icon_list(GTK_WINDOW(win), icons);
        g_list_free(icons);
      }
    }
    fixed_ = gtk_fixed_new();
    gtk_widget_set_size_request(fixed_, Px(518), Px(548));
    gtk_container_add(GTK_CONTAINER(win), fixed_);
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) noexcept -> gboolean {
                       gtk_widget_hide(w);
                       auto* me = static_cast<GtkUploadWindow*>(self);
                       if (me->cb_.hidden) me->cb_.hidden();
                       return TRUE;
                     }),
                     this);

    Place(TextArea(&header_text_, font_.get(), &kText, PANGO_ALIGN_LEFT), 14, 22, 490, 28);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    list_ = gtk_list_box_new();
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(list_), FALSE);
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
    SetHandCursor(list_);
    g_signal_connect(list_, "row-selected", G_CALLBACK(+[](GtkListBox* box, GtkListBoxRow*, gpointer) noexcept {
                       gtk_widget_queue_draw(GTK_WIDGET(box));
                     }),
                     nullptr);
    g_signal_connect(list_, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) noexcept {
                       auto* me = static_cast<GtkUploadWindow*>(self);
                       if (me->cb_.open_row) me->cb_.open_row(gtk_list_box_row_get_index(row));
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(scroll), list_);
    Place(scroll, 14, 56, 490, 272);

    GtkWidget* line = gtk_drawing_area_new();
    g_signal_connect(line, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) noexcept -> gboolean {
                       SetColor(cr, kLine);
                       cairo_paint(cr);
                       return TRUE;
                     }),
                     nullptr);
    Place(line, 14, 332, 490, 1);

    videos_ = {nullptr, Control::kLink, "Open local Videos folder", PANGO_ALIGN_LEFT, font_.get()};
    videos_.clicked = [this] {
      if (cb_.open_videos) cb_.open_videos();
    };
    Place(MakeControl(videos_, animator_), 14, 340, 230, 18);
    drive_ = {nullptr, Control::kLink, "Open Google Drive folder", PANGO_ALIGN_RIGHT, font_.get()};
    drive_.clicked = [this] {
      if (cb_.open_drive) cb_.open_drive();
    };
    Place(MakeControl(drive_, animator_), 274, 340, 230, 18);

    status_ = TextArea(&status_text_, font_.get(), &kSecondary);
    Place(status_, 14, 378, 490, 18);

    progress_ = gtk_drawing_area_new();
    g_signal_connect(progress_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) noexcept -> gboolean {
                       auto* me = static_cast<GtkUploadWindow*>(self);
                       const double width = gtk_widget_get_allocated_width(w);
                       SetColor(cr, kTrack);
                       cairo_paint(cr);
                       SetColor(cr, kAccent);
                       cairo_rectangle(cr, 0, 0, width * me->progress_value_ / 100.0,
                                       gtk_widget_get_allocated_height(w));
                       cairo_fill(cr);
                       return TRUE;
                     }),
                     this);
    Place(progress_, 14, 400, 490, 14);

    upload_ = {nullptr, Control::kButton, "Upload with Google Drive", PANGO_ALIGN_CENTER, font_semibold_.get()};
    upload_.clicked = [this] {
      if (cb_.upload) cb_.upload(SelectedRow());
    };
    Place(MakeControl(upload_, animator_), 14, 434, 490, 72);

    not_connected_ = TextArea(&not_connected_text_, font_small_.get(), &kSecondary);
    Place(not_connected_, 14, 516, 490, 18);
    disconnect_ = {nullptr, Control::kDangerLink, "Disconnect Google Drive", PANGO_ALIGN_CENTER, font_.get()};
    disconnect_.clicked = [this] {
      if (cb_.disconnect) cb_.disconnect();
    };
    Place(MakeControl(disconnect_, animator_), 14, 516, 490, 18);
  }

  // Also after the first show_all, which makes every control visible.
  void ApplyConnectionVisibility() {
    gtk_widget_set_visible(drive_.area, drive_visible_);
    gtk_widget_set_visible(disconnect_.area, disconnect_visible_);
    gtk_widget_set_visible(not_connected_, !disconnect_visible_);
  }

  void RedrawRow(int row) {
    if (GtkListBoxRow* r = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), row))
      gtk_widget_queue_draw(GTK_WIDGET(r));
  }

  static gboolean OnDrawRow(GtkWidget* area, cairo_t* cr, gpointer self) noexcept {
    auto* me = static_cast<GtkUploadWindow*>(self);
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(area), "quorvel-row"));
    if (index < 0 || static_cast<std::size_t>(index) >= me->rows_.size()) return TRUE;
    me->DrawRow(area, cr, static_cast<std::size_t>(index));
    return TRUE;
  }

  void DrawRow(GtkWidget* area, cairo_t* cr, std::size_t index) {
    const UploadRow& row = rows_[index];
    const double w = gtk_widget_get_allocated_width(area);
    const double h = gtk_widget_get_allocated_height(area);
    GtkWidget* parent = gtk_widget_get_parent(area);
    const bool selected = GTK_IS_LIST_BOX_ROW(parent) && gtk_list_box_row_is_selected(GTK_LIST_BOX_ROW(parent));
    SetColor(cr, selected ? kSelected : kBackground);
    cairo_paint(cr);
    if (selected) {
      SetColor(cr, kAccent);
      cairo_rectangle(cr, 0, 0, Px(3), h);
      cairo_fill(cr);
    }
    const double tx = Px(2), ty = Px(2), tw = Px(128), th = h - Px(4);
    if (const GdkPixbuf* thumb = thumbs_[index].get()) {
      cairo_save(cr);
      cairo_rectangle(cr, tx, ty, tw, th);
      cairo_clip(cr);
      cairo_translate(cr, tx, ty);
      cairo_scale(cr, tw / gdk_pixbuf_get_width(thumb), th / gdk_pixbuf_get_height(thumb));
      gdk_cairo_set_source_pixbuf(cr, thumb, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
    } else {
      SetColor(cr, kPlaceholder);
      cairo_rectangle(cr, tx, ty, tw, th);
      cairo_fill(cr);
    }
    // The play mark over the picture.
    const double cx = tx + tw / 2, cy = ty + th / 2;
    cairo_arc(cr, cx, cy, Px(16), 0, 2 * G_PI);
    cairo_set_source_rgba(cr, 0x0A / 255.0, 0x0A / 255.0, 0x0E / 255.0, 140 / 255.0);
    cairo_fill(cr);
    PangoLayout* play = pango_cairo_create_layout(cr);
    pango_layout_set_font_description(play, font_symbol_.get());
    pango_layout_set_text(play, "\u25B6", -1);
    int pw = 0, ph = 0;
    pango_layout_get_pixel_size(play, &pw, &ph);
    cairo_set_source_rgba(cr, 1, 1, 1, 140 / 255.0);
    cairo_move_to(cr, cx - pw / 2.0 + Px(1), cy - ph / 2.0);
    pango_cairo_show_layout(cr, play);
    g_object_unref(play);

    const double x = tx + tw + Px(10);
    const double text_w = std::max(0.0, w - x - Px(8));
    DrawText(cr, row.name.c_str(), font_.get(), kText, x, Px(6), text_w, PANGO_ALIGN_LEFT);
    DrawText(cr, row.date.c_str(), font_small_.get(), kSecondary, x, Px(6 + 22), text_w, PANGO_ALIGN_LEFT);
    DrawText(cr, row.duration.c_str(), font_small_.get(), kSecondary, x, Px(6 + 22), text_w, PANGO_ALIGN_RIGHT);
    DrawText(cr, row.size.c_str(), font_small_.get(), kSecondary, x, Px(6 + 38), text_w, PANGO_ALIGN_LEFT);
    SetColor(cr, kLine);
    cairo_rectangle(cr, 0, h - 1, w, 1);
    cairo_fill(cr);
  }

  GtkWidget* owner_;
  UploadWindowCallbacks cb_;
  double scale_;
  FontPtr font_, font_semibold_, font_small_, font_symbol_;
  WidgetPtr window_;
  WidgetPtr dialog_;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* not_connected_ = nullptr;
  Animator animator_;
  Control videos_, drive_, upload_, disconnect_;
  Control copy_, appeal_;
  std::string header_text_ = "Upload your recordings with Google Drive.";
  std::string status_text_;
  std::string not_connected_text_ = "Not Connected to Google Drive. Click Upload to connect.";
  std::string result_text_ = "Your video has been uploaded. Copy the link below to share it:";
  std::string link_;
  std::vector<UploadRow> rows_;
  std::vector<PixbufPtr> thumbs_;
  int progress_value_ = 0;
  bool placed_ = false;
  bool drive_visible_ = false;
  bool disconnect_visible_ = false;
  bool closing_ = false;
};

void GtkUploadWindow::ShowResult(const std::string& link) {
  link_ = link;
  dialog_.reset();
  GtkWidget* dlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(dlg), "Upload Complete");
  gtk_window_set_resizable(GTK_WINDOW(dlg), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(dlg), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_transient_for(GTK_WINDOW(dlg), GTK_WINDOW(window_.get()));
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_style_context_add_class(gtk_widget_get_style_context(dlg), "quorvel-upload");
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, Px(404), Px(226));
  gtk_container_add(GTK_CONTAINER(dlg), fixed);
  auto put = [&](GtkWidget* w, double x, double y, double width, double height) {
    gtk_widget_set_size_request(w, Px(width), Px(height));
    gtk_fixed_put(GTK_FIXED(fixed), w, Px(x), Px(y));
  };
  GtkWidget* text = gtk_drawing_area_new();
  g_signal_connect(text, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) noexcept -> gboolean {
                     auto* me = static_cast<GtkUploadWindow*>(self);
                     DrawText(cr, me->result_text_.c_str(), me->font_.get(), kText, 0, 0,
                              gtk_widget_get_allocated_width(w), PANGO_ALIGN_LEFT);
                     return TRUE;
                   }),
                   this);
  put(text, 20, 20, 364, 18);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), link.c_str());
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  g_object_set_data(G_OBJECT(dlg), "quorvel-link-entry", entry);
  put(entry, 20, 44, 364, 24);
  copy_ = {nullptr, Control::kCopyButton, "Copy Video Link", PANGO_ALIGN_CENTER, font_semibold_.get()};
  copy_.clicked = [this] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, link_.c_str(), -1);
    gtk_clipboard_store(clipboard);
  };
  put(MakeControl(copy_, animator_), 20, 78, 364, 60);
  appeal_ = {nullptr, Control::kAppealButton, "Create Death Appeal", PANGO_ALIGN_CENTER, font_semibold_.get()};
  appeal_.clicked = [this] {
    if (cb_.appeal) cb_.appeal(link_);
  };
  put(MakeControl(appeal_, animator_), 20, 146, 364, 60);
  gtk_widget_set_sensitive(fixed_, FALSE);
  g_signal_connect(dlg, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) noexcept {
                     auto* me = static_cast<GtkUploadWindow*>(self);
                     (void)me->dialog_.release();
                     // The dialog's buttons are gone with it.
                     me->copy_.area = me->appeal_.area = nullptr;
                     me->copy_.hover = me->appeal_.hover = false;
                     if (!me->closing_ && me->window_) {
                       gtk_widget_set_sensitive(me->fixed_, TRUE);
                       gtk_window_present(GTK_WINDOW(me->window_.get()));
                     }
                   }),
                   this);
  // Escape closes it, as a dialog's keyboard handling does.
  g_signal_connect(dlg, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer) noexcept -> gboolean {
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_widget_destroy(w);
                     return TRUE;
                   }),
                   nullptr);
  dialog_.reset(dlg);
  gtk_widget_show_all(dlg);
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
}

}  // namespace

std::unique_ptr<UploadWindow> CreateUploadWindow(void* owner, UploadWindowCallbacks callbacks) {
  if (!gdk_display_get_default()) return nullptr;
  return std::make_unique<GtkUploadWindow>(owner, std::move(callbacks));
}

}  // namespace platform
