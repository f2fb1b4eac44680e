// The upload window in GTK: fixed layout in logical pixels scaled by the display's resolution,
// painted in the launcher's palette with the paint kit, every control reachable by keyboard.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/gtk/gtk_handles.h"
#include "platform/gtk/paint_kit.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/upload_result_dialog_gtk.h"
#include "platform/upload_window.h"

namespace platform {
namespace {

using gtk::FontPtr;
using gtk::MakeFont;
using gtk::PixbufPtr;
using gtk::Rgb;
using gtk::SetColor;
using gtk::WidgetPtr;
using namespace gtk::palette;
// Row height in logical pixels; at scale 1 it leaves a 72-pixel-high thumbnail after DrawRow's
// 2-pixel insets.
constexpr int kRowHeight = 76;

// GTK form of UploadWindow. Build lays out every control once in a fixed container. The setters
// store state in members and queue redraws. List rows are drawing areas painted by DrawRow from
// rows_ and thumbs_, which SetRows keeps the same length. Each cb_ callback is called only when it
// is set.
class GtkUploadWindow final : public UploadWindow {
 public:
  GtkUploadWindow(void* owner, UploadWindowCallbacks callbacks)
      : owner_(static_cast<GtkWidget*>(owner)), cb_(std::move(callbacks)), scale_(gtk::DisplayScale()) {
    gtk::ApplyDarkCss();
    // Sizes are multiplied by the display scale so text keeps its logical size.
    font_ = MakeFont(9 * scale_, 400);
    font_semibold_ = MakeFont(9 * scale_, 600);
    font_small_ = MakeFont(8 * scale_, 400);
    font_symbol_ = MakeFont(13 * scale_, 400);
    // A list of families for the play glyph, so one of the available fonts that has the symbol can
    // be used.
    pango_font_description_set_family(font_symbol_.get(), "Segoe UI Symbol, DejaVu Sans, Sans");
    Build();
  }

  ~GtkUploadWindow() override {
    // The result dialog goes before the window it is modal over; its destructor clears its closed
    // report, so nothing calls back into this object while it is torn down.
    dialog_.reset();
    window_.reset();
  }

  void SetRows(const std::vector<UploadRow>& rows) override {
    // Old thumbnails are dropped and the slots resized to the new count, so a picture never shows
    // on a row it was not made for and thumbs_ indexes like rows_.
    rows_ = rows;
    thumbs_.clear();
    thumbs_.resize(rows.size());
    GList* children = gtk_container_get_children(GTK_CONTAINER(list_));
    for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      GtkWidget* area = gtk_drawing_area_new();
      gtk_widget_set_size_request(area, -1, Px(kRowHeight));
      // The row index rides on the drawing area; OnDrawRow reads it back to find its UploadRow.
      g_object_set_data(G_OBJECT(area), "quorvel-row", GINT_TO_POINTER(static_cast<int>(i)));
      g_signal_connect(area, "draw", G_CALLBACK(&GtkUploadWindow::OnDrawRow), this);
      gtk_list_box_insert(GTK_LIST_BOX(list_), area, -1);
      // The name screen readers hear, leaving out an empty duration: name "run1", date "Mon", no
      // duration and size "12 MB" read as "run1, Mon, 12 MB".
      const std::string spoken = rows[i].name + ", " + rows[i].date +
                                 (rows[i].duration.empty() ? "" : ", " + rows[i].duration) + ", " + rows[i].size;
      // gtk_list_box_insert wraps the area in a GtkListBoxRow, and that row carries the accessible
      // name.
      if (GtkListBoxRow* r = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), static_cast<int>(i)))
        atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(r)), spoken.c_str());
    }
    gtk_widget_show_all(list_);
    // The first row starts selected so Upload has a target; with no rows nothing is selected and
    // SelectedRow gives -1.
    if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), 0)) {
      gtk_list_box_select_row(GTK_LIST_BOX(list_), first);
    }
  }

  void SetRowDuration(int row, const std::string& duration) override {
    // Indexes outside the current rows, such as ones meant for an earlier list, are ignored.
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
    rows_[static_cast<std::size_t>(row)].duration = duration;
    RedrawRow(row);
  }

  void SetRowThumbnail(int row, int width, int height, const std::vector<std::uint8_t>& rgb) override {
    // Needs packed 8-bit RGB of at least width*height*3 bytes, e.g. 27648 for 128 by 72; a smaller
    // buffer, a bad index or a non-positive size is dropped.
    if (row < 0 || static_cast<std::size_t>(row) >= thumbs_.size() || width <= 0 || height <= 0 ||
        rgb.size() < static_cast<std::size_t>(width) * height * 3) {
      return;
    }
    // The pixbuf gets its own copy; the caller's vector dies with its message.
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(rgb.data(), rgb.size()), &g_bytes_unref);
    thumbs_[static_cast<std::size_t>(row)].reset(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3));
    RedrawRow(row);
  }

  void ClearThumbnails() override {
    // Only empties the slots and queues no redraw, so the placeholders appear when rows next
    // paint.
    for (auto& t : thumbs_) t.reset();
  }

  int SelectedRow() const override {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list_));
    // -1 when no row is selected.
    return row ? gtk_list_box_row_get_index(row) : -1;
  }

  void SetStatus(const std::string& text) override {
    status_text_ = text;
    gtk::TextAreaChanged(status_);
  }

  void SetProgress(int percent) override {
    // Out-of-range values are pinned, e.g. 150 to 100 and -5 to 0.
    progress_value_ = std::clamp(percent, 0, 100);
    gtk_widget_queue_draw(progress_);
  }

  void SetUploadEnabled(bool enabled) override {
    if (upload_.widget) gtk_widget_set_sensitive(upload_.widget, enabled);
  }

  void SetConnection(bool connected, bool drive_folder_known) override {
    // The flags are stored so ApplyConnectionVisibility can apply them again after Present's first
    // show_all.
    drive_visible_ = drive_folder_known;
    disconnect_visible_ = connected;
    ApplyConnectionVisibility();
  }

  void Present() override {
    // Showing and placing happen once; later calls only bring the window forward.
    if (!placed_) {
      placed_ = true;
      gtk_widget_show_all(window_.get());
      // Beside the main window: centred on it, then a little to the right.
      if (owner_ && gtk_widget_get_visible(owner_)) {
        int ox = 0, oy = 0, ow = 0, oh = 0;
        gtk_window_get_position(GTK_WINDOW(owner_), &ox, &oy);
        gtk_window_get_size(GTK_WINDOW(owner_), &ow, &oh);
        // With the owner at 100,100 and sized 800 by 600 at scale 1, the window goes to 100 + 141
        // + 80 = 321 across and 100 + 26 = 126 down.
        gtk_window_move(GTK_WINDOW(window_.get()), ox + (ow - Px(518)) / 2 + Px(80), oy + (oh - Px(548)) / 2);
      }
      // show_all has just made every hidden control visible, so the connection state is applied
      // again.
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

  void Build() {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_.reset(win);
    gtk_window_set_title(GTK_WINDOW(win), "Upload Replays");
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_style_context_add_class(gtk_widget_get_style_context(win), "quorvel-dark");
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
    // Closing only hides the window, and returning TRUE stops the default destroy. window_ and its
    // widgets therefore stay valid for the next Present, and the hidden callback is told.
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) noexcept -> gboolean {
                       gtk_widget_hide(w);
                       auto* me = static_cast<GtkUploadWindow*>(self);
                       if (me->cb_.hidden) me->cb_.hidden();
                       return TRUE;
                     }),
                     this);

    Place(gtk::MakeTextArea(&header_text_, font_.get(), &kText, PANGO_ALIGN_LEFT), 14, 22, 490, 28);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    list_ = gtk_list_box_new();
    // Rows open through row-activated, by double-click or Enter, not by the click that selects
    // them.
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(list_), FALSE);
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
    // The list is one stop of the Tab order, as a list box is: Tab leaves it from any row, the
    // arrow keys move within it.
    g_signal_connect(list_, "focus", G_CALLBACK(+[](GtkWidget* list, GtkDirectionType direction, gpointer) noexcept {
                       const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
                       // When a row already has focus and Tab is pressed, stopping the list box's
                       // own focus handling and returning FALSE lets the container move focus past
                       // the list instead of to the next row. Arrow keys and entering the list go
                       // through untouched.
                       if (!tab || !gtk_container_get_focus_child(GTK_CONTAINER(list))) return FALSE;
                       g_signal_stop_emission_by_name(list, "focus");
                       return FALSE;
                     }),
                     nullptr);
    gtk::SetHandCursor(list_);
    g_signal_connect(list_, "row-selected", G_CALLBACK(+[](GtkListBox* box, GtkListBoxRow*, gpointer) noexcept {
                       // Redraws the whole box so both the old and the new selected row repaint
                       // their highlight.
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

    GtkWindow* top = GTK_WINDOW(win);
    videos_ = {"Open local _Videos folder", gtk::LinkLook(), PANGO_ALIGN_LEFT, font_.get()};
    videos_.clicked = [this] {
      if (cb_.open_videos) cb_.open_videos();
    };
    Place(gtk::MakePaintedControl(videos_, animator_, top, true), 14, 340, 230, 18);
    // Shares the videos link's line, aligned to the right edge.
    drive_ = {"Open Google Drive _folder", gtk::LinkLook(), PANGO_ALIGN_RIGHT, font_.get()};
    drive_.clicked = [this] {
      if (cb_.open_drive) cb_.open_drive();
    };
    Place(gtk::MakePaintedControl(drive_, animator_, top, true), 274, 340, 230, 18);

    status_ = gtk::MakeTextArea(&status_text_, font_.get(), &kSecondary, PANGO_ALIGN_CENTER);
    Place(status_, 14, 378, 490, 18);

    progress_ = gtk_drawing_area_new();
    g_signal_connect(progress_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) noexcept -> gboolean {
                       auto* me = static_cast<GtkUploadWindow*>(self);
                       const double width = gtk_widget_get_allocated_width(w);
                       SetColor(cr, kTrack);
                       cairo_paint(cr);
                       SetColor(cr, kAccent);
                       // Fills width times percent: at 40 % of a 490-pixel bar that is 196 pixels
                       // of accent over the track.
                       cairo_rectangle(cr, 0, 0, width * me->progress_value_ / 100.0,
                                       gtk_widget_get_allocated_height(w));
                       cairo_fill(cr);
                       return TRUE;
                     }),
                     this);
    Place(progress_, 14, 400, 490, 14);

    upload_ = {"_Upload with Google Drive", gtk::ButtonLook(), PANGO_ALIGN_CENTER, font_semibold_.get()};
    upload_.clicked = [this] {
      // Passes SelectedRow as it is, -1 when nothing is selected.
      if (cb_.upload) cb_.upload(SelectedRow());
    };
    Place(gtk::MakePaintedControl(upload_, animator_, top, false), 14, 434, 490, 72);

    not_connected_ = gtk::MakeTextArea(&not_connected_text_, font_small_.get(), &kSecondary, PANGO_ALIGN_CENTER);
    Place(not_connected_, 14, 516, 490, 18);
    disconnect_ = {"_Disconnect Google Drive", gtk::DangerLinkLook(), PANGO_ALIGN_CENTER, font_.get()};
    disconnect_.clicked = [this] {
      if (cb_.disconnect) cb_.disconnect();
    };
    // Sits on the same rectangle as the not-connected text; ApplyConnectionVisibility shows
    // exactly one of the two.
    Place(gtk::MakePaintedControl(disconnect_, animator_, top, true), 14, 516, 490, 18);
    // The underlines of the mnemonics come and go with the Alt key.
    g_signal_connect(
        win, "notify::mnemonics-visible",
        G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) noexcept { gtk_widget_queue_draw(GTK_WIDGET(w)); }), nullptr);
  }

  // Also after the first show_all, which makes every control visible.
  void ApplyConnectionVisibility() {
    gtk_widget_set_visible(drive_.widget, drive_visible_);
    gtk_widget_set_visible(disconnect_.widget, disconnect_visible_);
    gtk_widget_set_visible(not_connected_, !disconnect_visible_);
  }

  void RedrawRow(int row) {
    // An index with no row gives null, and nothing is redrawn.
    if (GtkListBoxRow* r = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), row))
      gtk_widget_queue_draw(GTK_WIDGET(r));
  }

  static gboolean OnDrawRow(GtkWidget* area, cairo_t* cr, gpointer self) noexcept {
    auto* me = static_cast<GtkUploadWindow*>(self);
    const int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(area), "quorvel-row"));
    // An index outside rows_ paints nothing but still reports the area as drawn.
    if (index < 0 || static_cast<std::size_t>(index) >= me->rows_.size()) return TRUE;
    me->DrawRow(area, cr, static_cast<std::size_t>(index));
    return TRUE;
  }

  void DrawRow(GtkWidget* area, cairo_t* cr, std::size_t index) {
    const UploadRow& row = rows_[index];
    const double w = gtk_widget_get_allocated_width(area);
    const double h = gtk_widget_get_allocated_height(area);
    GtkWidget* parent = gtk_widget_get_parent(area);
    // The drawing area's parent is the list row that holds the selection state.
    const bool selected = GTK_IS_LIST_BOX_ROW(parent) && gtk_list_box_row_is_selected(GTK_LIST_BOX_ROW(parent));
    SetColor(cr, selected ? kSelected : kBackground);
    cairo_paint(cr);
    if (selected) {
      SetColor(cr, kAccent);
      // Selected rows get a 3-pixel accent bar on the left.
      cairo_rectangle(cr, 0, 0, Px(3), h);
      cairo_fill(cr);
    }
    // The thumbnail box is 128 wide, inset by 2 at the top, left and bottom; at scale 1 and row
    // height 76 it is 128 by 72.
    const double tx = Px(2), ty = Px(2), tw = Px(128), th = h - Px(4);
    if (const GdkPixbuf* thumb = thumbs_[index].get()) {
      cairo_save(cr);
      cairo_rectangle(cr, tx, ty, tw, th);
      cairo_clip(cr);
      cairo_translate(cr, tx, ty);
      // Stretches the picture to the box in each direction separately: a 160 by 90 image is drawn
      // at 0.8 by 0.8. The clip keeps it inside the box.
      cairo_scale(cr, tw / gdk_pixbuf_get_width(thumb), th / gdk_pixbuf_get_height(thumb));
      gdk_cairo_set_source_pixbuf(cr, thumb, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
    } else {
      // Without a thumbnail the box is filled with kPlaceholder.
      SetColor(cr, kPlaceholder);
      cairo_rectangle(cr, tx, ty, tw, th);
      cairo_fill(cr);
    }
    // The play mark over the picture.
    const double cx = tx + tw / 2, cy = ty + th / 2;
    // A dark translucent disc of radius 16 under the play glyph.
    cairo_arc(cr, cx, cy, Px(16), 0, 2 * G_PI);
    cairo_set_source_rgba(cr, 0x0A / 255.0, 0x0A / 255.0, 0x0E / 255.0, 140 / 255.0);
    cairo_fill(cr);
    gtk::LayoutPtr play(pango_cairo_create_layout(cr));
    pango_layout_set_font_description(play.get(), font_symbol_.get());
    pango_layout_set_text(play.get(), "\u25B6", -1);
    int pw = 0, ph = 0;
    pango_layout_get_pixel_size(play.get(), &pw, &ph);
    cairo_set_source_rgba(cr, 1, 1, 1, 140 / 255.0);
    // Centres the glyph on the disc, nudged one pixel to the right.
    cairo_move_to(cr, cx - pw / 2.0 + Px(1), cy - ph / 2.0);
    pango_cairo_show_layout(cr, play.get());

    const double x = tx + tw + Px(10);
    // The text column starts 10 past the thumbnail, at 140 for scale 1, and its width never goes
    // below zero.
    const double text_w = std::max(0.0, w - x - Px(8));
    gtk::DrawText(cr, row.name, font_.get(), kText, x, Px(6), text_w, PANGO_ALIGN_LEFT);
    gtk::DrawText(cr, row.date, font_small_.get(), kSecondary, x, Px(6 + 22), text_w, PANGO_ALIGN_LEFT);
    // Date and duration share one line, with the duration right-aligned.
    gtk::DrawText(cr, row.duration, font_small_.get(), kSecondary, x, Px(6 + 22), text_w, PANGO_ALIGN_RIGHT);
    gtk::DrawText(cr, row.size, font_small_.get(), kSecondary, x, Px(6 + 38), text_w, PANGO_ALIGN_LEFT);
    SetColor(cr, kLine);
    cairo_rectangle(cr, 0, h - 1, w, 1);
    cairo_fill(cr);
  }

  GtkWidget* owner_;
  UploadWindowCallbacks cb_;
  double scale_;
  FontPtr font_, font_semibold_, font_small_, font_symbol_;
  WidgetPtr window_;
  std::unique_ptr<GtkUploadResultDialog> dialog_;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* list_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* not_connected_ = nullptr;
  gtk::HoverAnimator animator_;
  gtk::PaintedControl videos_, drive_, upload_, disconnect_;
  std::string header_text_ = "Upload your recordings with Google Drive.";
  std::string status_text_;
  std::string not_connected_text_ = "Not Connected to Google Drive. Click Upload to connect.";
  std::vector<UploadRow> rows_;
  std::vector<PixbufPtr> thumbs_;
  int progress_value_ = 0;
  bool placed_ = false;
  bool drive_visible_ = false;
  bool disconnect_visible_ = false;
};

void GtkUploadWindow::ShowResult(const std::string& link) {
  // An earlier dialog is closed first; its destructor clears its closed report, so it does not
  // re-enable the window.
  dialog_.reset();
  GtkUploadResultDialog::Setup setup;
  setup.owner = GTK_WINDOW(window_.get());
  setup.scale = scale_;
  setup.text_font = font_.get();
  setup.button_font = font_semibold_.get();
  setup.appeal = cb_.appeal;
  // The upload window waits while the dialog is open, and comes back to the front after it.
  setup.closed = [this] {
    gtk_widget_set_sensitive(fixed_, TRUE);
    gtk_window_present(GTK_WINDOW(window_.get()));
  };
  // The window's controls stay insensitive until the dialog's closed callback turns them back on.
  gtk_widget_set_sensitive(fixed_, FALSE);
  dialog_ = std::make_unique<GtkUploadResultDialog>(link, std::move(setup));
}

}  // namespace

std::unique_ptr<UploadWindow> linux_gtk::CreateUploadWindow(void* owner, UploadWindowCallbacks callbacks) {
  // Without a default display no window can be made, and callers get null.
  if (!gdk_display_get_default()) return nullptr;
  return std::make_unique<GtkUploadWindow>(owner, std::move(callbacks));
}

}  // namespace platform
