#pragma once
// The launcher's own look for GTK windows that keep their palette on any desktop theme: colours,
// eased hover, text in a box, and buttons and links painted by hand that still behave as GTK
// buttons (focus, Tab order, Enter and Space, mnemonics, an accessible name and "click" action).
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_handles.h"

namespace platform::gtk {

struct Rgb {
  int r, g, b;
};

namespace palette {
inline constexpr Rgb kBackground{0x0A, 0x08, 0x06};
inline constexpr Rgb kSelected{0x28, 0x1E, 0x10};
inline constexpr Rgb kAccent{0xE0, 0xA0, 0x4A};
inline constexpr Rgb kText{0xEC, 0xDA, 0xB0};
inline constexpr Rgb kSecondary{0x6A, 0x56, 0x38};
inline constexpr Rgb kPlaceholder{0x14, 0x10, 0x0A};
inline constexpr Rgb kLine{0x2E, 0x22, 0x12};
inline constexpr Rgb kTrack{0x1D, 0x18, 0x10};
}  // namespace palette

void SetColor(cairo_t* cr, Rgb c, double alpha = 1.0);
// `from` to `to` by the eased fraction (3 - 2f) f^2 of `f`, channel by channel.
[[nodiscard]] Rgb Mix(Rgb from, Rgb to, double f);
// The display's resolution over 96 DPI.
[[nodiscard]] double DisplayScale();

using LayoutPtr = std::unique_ptr<PangoLayout, ObjectUnref>;

// One line in a box `width` wide, cut with an ellipsis. With `mnemonic`, a "_" marks the next
// character, which is underlined when `underline` is set and never shown itself.
void DrawText(cairo_t* cr, const std::string& text, const PangoFontDescription* font, Rgb color, double x, double y,
              double width, PangoAlignment align, bool mnemonic = false, bool underline = false);
// Height of one line of `font`, for centring text in a box.
[[nodiscard]] double LineHeight(GtkWidget* w, const PangoFontDescription* font);

// A box of text that follows `*text` (after a change, TextAreaChanged); the strings and the colour
// must outlive the widget. A screen reader reads it as a label.
[[nodiscard]] GtkWidget* MakeTextArea(const std::string* text, const PangoFontDescription* font, const Rgb* color,
                                      PangoAlignment align);
void TextAreaChanged(GtkWidget* area);

// The colours of one painted control, at rest and fully hovered.
struct ControlLook {
  bool link = false;  // text only; else a filled, bordered box
  Rgb text_rest{}, text_hover{};
  Rgb fill_rest{}, fill_hover{}, fill_pressed{};
  Rgb border_rest{}, border_hover{}, border_pressed{};
};
[[nodiscard]] ControlLook ButtonLook();       // the upload window's main button, "Create Death Appeal"
[[nodiscard]] ControlLook QuietButtonLook();  // "Copy Video Link"
[[nodiscard]] ControlLook LinkLook();         // the amber links
[[nodiscard]] ControlLook DangerLinkLook();   // "Disconnect Google Drive"

// A painted button. `text` may carry one "_" before its mnemonic letter; the accessible name is
// the text without it. Owned by its window; the widget is destroyed with the window.
struct PaintedControl {
  std::string text;
  ControlLook look;
  PangoAlignment align = PANGO_ALIGN_CENTER;
  const PangoFontDescription* font = nullptr;
  std::function<void()> clicked;
  GtkWidget* widget = nullptr;  // set by MakePaintedControl; null once destroyed
  bool hover = false;
  double fraction = 0;  // eased towards 1 while hovered
};

// Moves the hover fractions of its controls on a 16 ms timer while any of them is on its way.
class HoverAnimator {
 public:
  void Add(PaintedControl* c);
  void Kick();

 private:
  static gboolean Tick(gpointer self) noexcept;
  std::vector<PaintedControl*> controls_;
  Timeout timer_;
};

// Makes `c` a live control (a GtkButton painted by `c`), its mnemonic registered with `window`.
[[nodiscard]] GtkWidget* MakePaintedControl(PaintedControl& c, HoverAnimator& animator, GtkWindow* window,
                                            bool is_link);

// The hand cursor over a widget that has its own window (a list, a drawing area).
void SetHandCursor(GtkWidget* w);

// The CSS that gives the launcher's windows (class "quorvel-dark") their palette and takes the
// theme's frames off the painted controls (class "quorvel-painted"). Once per process.
void ApplyDarkCss();

}  // namespace platform::gtk
