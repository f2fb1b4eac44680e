#pragma once
#include <gtk/gtk.h>

#include <memory>

#include "platform/glib/glib_ptr.h"

namespace platform::gtk {

// A top-level widget we created; destroyed with its owner.
struct WidgetDestroyer {
  void operator()(GtkWidget* w) const noexcept {
    if (w) gtk_widget_destroy(w);
  }
};
using WidgetPtr = std::unique_ptr<GtkWidget, WidgetDestroyer>;

using ObjectUnref = glib::GObjectUnref;
using PixbufPtr = glib::GObjectPtr<GdkPixbuf>;

struct FontFree {
  void operator()(PangoFontDescription* f) const noexcept {
    if (f) pango_font_description_free(f);
  }
};
using FontPtr = std::unique_ptr<PangoFontDescription, FontFree>;

// A GLib timeout that goes away with its holder.
class Timeout {
 public:
  Timeout() = default;
  ~Timeout() { Stop(); }
  Timeout(const Timeout&) = delete;
  Timeout& operator=(const Timeout&) = delete;
  void Start(guint ms, GSourceFunc fn, gpointer data) {
    Stop();
    id_ = g_timeout_add(ms, fn, data);
  }
  void Stop() {
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  // For a callback that returns G_SOURCE_REMOVE: the source is gone already.
  void Forget() { id_ = 0; }
  [[nodiscard]] bool Active() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

// "Segoe UI" where present, else the desktop's sans face, at the pixel height the point size has
// at 96 DPI.
[[nodiscard]] inline FontPtr MakeFont(double points, int weight) {
  FontPtr f(pango_font_description_from_string("Segoe UI, Inter, DejaVu Sans, Sans"));
  pango_font_description_set_absolute_size(f.get(), points * 96.0 / 72.0 * PANGO_SCALE);
  pango_font_description_set_weight(f.get(), static_cast<PangoWeight>(weight));
  return f;
}

}  // namespace platform::gtk
