/*
 * Draws the launcher's own controls with cairo and pango on top of GTK widgets. MakeTextArea and
 * MakePaintedControl hook draw handlers to drawing areas and empty buttons, keeping pointers to
 * caller-owned text, fonts, colors and PaintedControl records, so those must outlive their
 * widgets. Pointer crossings set a control's hover flag and kick the shared HoverAnimator, whose
 * 16 ms timer moves each control's fraction toward 0 or 1 and queues redraws; Paint then blends
 * the look's rest and hover colors by that fraction through Mix. A destroy handler clears the
 * record's widget so the animator skips it.
 */
#include "platform/gtk/paint_kit.h"

#include <algorithm>
#include <cmath>

namespace platform::gtk {

void SetColor(cairo_t* cr, Rgb c, double alpha) {
  // Channels 0–255 are scaled to cairo's 0–1 range; alpha passes straight through.
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

Rgb Mix(Rgb from, Rgb to, double f) {
  // Smoothstep easing of f in 0..1: f 0.25 gives e 0.15625, so a channel going from 0 to 200 reads
  // 31; f 0.5 lands exactly halfway.
  const double e = (3 - 2 * f) * f * f;
  auto ch = [e](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * e)); };
  return {ch(from.r, to.r), ch(from.g, to.g), ch(from.b, to.b)};
}

double DisplayScale() {
  GdkScreen* screen = gdk_screen_get_default();
  // An unset resolution reads as negative and yields scale 1; 144 DPI yields 1.5.
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

namespace {

// The text with its first "_" marking a letter: pango markup, escaped, the letter underlined
// only when asked.
std::string MnemonicMarkup(const std::string& text, bool underline) {
  // Only the first underscore marks a letter; later ones stay literal.
  const auto mark = text.find('_');
  auto escaped = [](const std::string& s) {
    char* e = g_markup_escape_text(s.c_str(), static_cast<gssize>(s.size()));
    std::string out(e);
    g_free(e);
    return out;
  };
  // With no mark, a trailing underscore, or no underline wanted, the underscore is dropped and the
  // rest escaped, so "_Retry" shows as "Retry".
  if (mark == std::string::npos || mark + 1 >= text.size() || !underline) {
    std::string plain = text;
    if (mark != std::string::npos) plain.erase(mark, 1);
    return escaped(plain);
  }
  // The marked letter may be several UTF-8 bytes long.
  const char* next = g_utf8_next_char(text.c_str() + mark + 1);
  const std::size_t end = static_cast<std::size_t>(next - text.c_str());
  // Each piece is escaped on its own so the added u tags stay markup while "&" or "<" in the text
  // become entities; "_Play" gives P underlined followed by "lay".
  return escaped(text.substr(0, mark)) + "<u>" + escaped(text.substr(mark + 1, end - mark - 1)) + "</u>" +
         escaped(text.substr(end));
}

std::string WithoutMnemonic(std::string text) {
  if (const auto mark = text.find('_'); mark != std::string::npos) text.erase(mark, 1);
  return text;
}

}  // namespace

void DrawText(cairo_t* cr, const std::string& text, const PangoFontDescription* font, Rgb color, double x, double y,
              double width, PangoAlignment align, bool mnemonic, bool underline) {
  // A fresh layout per call, bound to this cairo context.
  LayoutPtr layout(pango_cairo_create_layout(cr));
  pango_layout_set_font_description(layout.get(), font);
  if (mnemonic) {
    pango_layout_set_markup(layout.get(), MnemonicMarkup(text, underline).c_str(), -1);
  } else {
    pango_layout_set_text(layout.get(), text.c_str(), -1);
  }
  // Width is in pango units; with end ellipsizing and single paragraph mode the text stays on one
  // line, cut with an ellipsis when too wide.
  pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_alignment(layout.get(), align);
  SetColor(cr, color);
  // y is the layout's top edge, not its baseline.
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
}

double LineHeight(GtkWidget* w, const PangoFontDescription* font) {
  // "Ag" spans ascender and descender, so its pixel height is the full line height for the font.
  LayoutPtr layout(gtk_widget_create_pango_layout(w, "Ag"));
  pango_layout_set_font_description(layout.get(), font);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return height;
}

namespace {

// Pointers, not copies: the caller's text, font and color must outlive the area, and an edit shows
// once TextAreaChanged is called.
struct TextAreaCtx {
  const std::string* text;
  const PangoFontDescription* font;
  const Rgb* color;
  PangoAlignment align;
};

}  // namespace

GtkWidget* MakeTextArea(const std::string* text, const PangoFontDescription* font, const Rgb* color,
                        PangoAlignment align) {
  GtkWidget* area = gtk_drawing_area_new();
  using Ctx = TextAreaCtx;
  auto* ctx = new Ctx{text, font, color, align};
  // The context is freed with the area's data when the widget goes.
  g_object_set_data_full(
      G_OBJECT(area), "quorvel-text", ctx, +[](gpointer p) noexcept { delete static_cast<Ctx*>(p); });
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer p) noexcept -> gboolean {
                     auto* x = static_cast<Ctx*>(p);
                     const double h = gtk_widget_get_allocated_height(w);
                     // Vertically centered: a 30 px area with an 18 px line draws from y 6.
                     DrawText(cr, *x->text, x->font, *x->color, 0, (h - LineHeight(w, x->font)) / 2,
                              gtk_widget_get_allocated_width(w), x->align);
                     return TRUE;
                   }),
                   ctx);
  // Painted text is invisible to assistive technology unless the area says it.
  atk_object_set_role(gtk_widget_get_accessible(area), ATK_ROLE_LABEL);
  // Gives the accessible label its first name and queues the first paint.
  TextAreaChanged(area);
  return area;
}

// Call after changing the shown string: renews the accessible name from the context and redraws; a
// widget without that data is only redrawn.
void TextAreaChanged(GtkWidget* area) {
  if (const auto* ctx = static_cast<const TextAreaCtx*>(g_object_get_data(G_OBJECT(area), "quorvel-text")))
    atk_object_set_name(gtk_widget_get_accessible(area), ctx->text->c_str());
  gtk_widget_queue_draw(area);
}

ControlLook ButtonLook() {
  ControlLook l;
  l.text_rest = l.text_hover = palette::kText;
  l.fill_rest = {0x1D, 0x18, 0x10};
  l.fill_hover = {0x22, 0x1A, 0x12};
  l.fill_pressed = palette::kPlaceholder;
  l.border_rest = palette::kLine;
  l.border_hover = {0x50, 0x3C, 0x16};
  l.border_pressed = palette::kLine;
  return l;
}

ControlLook QuietButtonLook() {
  // Keeps ButtonLook's text colors and changes only fills and borders.
  ControlLook l = ButtonLook();
  l.fill_rest = palette::kPlaceholder;
  l.fill_hover = {0x1D, 0x18, 0x10};
  l.fill_pressed = palette::kBackground;
  l.border_rest = l.border_pressed = {0x1E, 0x16, 0x0C};
  l.border_hover = palette::kLine;
  return l;
}

namespace {

ControlLook TextOnly(Rgb rest, Rgb hover) {
  // link makes Paint draw the text alone, so the fill and border fields go unused.
  ControlLook l;
  l.link = true;
  l.text_rest = rest;
  l.text_hover = hover;
  return l;
}

}  // namespace

ControlLook LinkLook() { return TextOnly({0xA0, 0x78, 0x3C}, palette::kAccent); }

ControlLook DangerLinkLook() { return TextOnly({0x9A, 0x34, 0x22}, {0xC8, 0x4A, 0x1A}); }

void HoverAnimator::Add(PaintedControl* c) {
  // Adding a control twice keeps one entry.
  if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) controls_.push_back(c);
}

void HoverAnimator::Kick() {
  // One timer at about sixty ticks per second serves all controls and starts only if none runs.
  if (!timer_.Active()) timer_.Start(16, &HoverAnimator::Tick, this);
}

gboolean HoverAnimator::Tick(gpointer self) noexcept {
  auto* a = static_cast<HoverAnimator*>(self);
  bool moving = false;
  for (PaintedControl* c : a->controls_) {
    // Controls whose widget was destroyed are skipped.
    if (!c->widget) continue;
    const double target = c->hover ? 1.0 : 0.0;
    const double before = c->fraction;
    // Hover rises 0.1 a tick and falls 0.16, so fading in takes 10 ticks (about 160 ms) and fading
    // out 7.
    c->fraction = c->hover ? std::min(1.0, c->fraction + 0.1) : std::max(0.0, c->fraction - 0.16);
    if (std::fabs(c->fraction - target) > 0.001) moving = true;
    // Only controls whose fraction changed are redrawn.
    if (c->fraction != before) gtk_widget_queue_draw(c->widget);
  }
  if (moving) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE ends the source itself, so the id is only forgotten rather than
  // removed a second time.
  a->timer_.Forget();
  return G_SOURCE_REMOVE;
}

namespace {

void Paint(const PaintedControl& c, GtkWidget* w, cairo_t* cr) {
  const double width = gtk_widget_get_allocated_width(w);
  const double height = gtk_widget_get_allocated_height(w);
  const bool enabled = gtk_widget_is_sensitive(w);
  // A disabled control shows its rest colors and never the pressed ones.
  const double f = enabled ? c.fraction : 0;
  const bool down = enabled && (gtk_widget_get_state_flags(w) & GTK_STATE_FLAG_ACTIVE) != 0;
  GtkWidget* top = gtk_widget_get_toplevel(w);
  // Mnemonic underlines show only while the top-level window shows mnemonics.
  const bool underline = GTK_IS_WINDOW(top) && gtk_window_get_mnemonics_visible(GTK_WINDOW(top));
  const double text_y = (height - LineHeight(w, c.font)) / 2;
  if (c.look.link) {
    DrawText(cr, c.text, c.font, Mix(c.look.text_rest, c.look.text_hover, f), 0, text_y, width, c.align, true,
             underline);
  } else {
    SetColor(cr, down ? c.look.fill_pressed : Mix(c.look.fill_rest, c.look.fill_hover, f));
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    SetColor(cr, down ? c.look.border_pressed : Mix(c.look.border_rest, c.look.border_hover, f));
    cairo_set_line_width(cr, 1);
    // The half-pixel inset puts the 1 px border on whole pixels instead of blurring it across two.
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    // Text sits 4 px in from each side; disabled text takes the secondary color.
    DrawText(cr, c.text, c.font, enabled ? c.look.text_rest : palette::kSecondary, 4, text_y, width - 8, c.align, true,
             underline);
  }
  // The keyboard's place, drawn only once the keyboard is in use (as GTK's own focus rings).
  if (gtk_widget_has_visible_focus(w)) {
    SetColor(cr, palette::kAccent);
    cairo_set_line_width(cr, 1);
    const double dash[] = {2, 2};
    cairo_set_dash(cr, dash, 2, 0);
    // The dashed ring sits 1.5 px in, inside the border.
    cairo_rectangle(cr, 1.5, 1.5, width - 3, height - 3);
    cairo_stroke(cr);
  }
}

void SetCursor(GtkWidget* w, const char* name) {
  GdkWindow* win = gtk_widget_get_window(w);
  // Does nothing before the widget is realized, as there is no GdkWindow yet.
  if (!win) return;
  // A null name leaves no cursor set on the window, so its parent's cursor applies.
  std::unique_ptr<GdkCursor, ObjectUnref> cursor(name ? gdk_cursor_new_from_name(gdk_window_get_display(win), name)
                                                      : nullptr);
  gdk_window_set_cursor(win, cursor.get());
}

}  // namespace

// c is referenced by every handler and by the animator, so it must outlive the widget; window may
// be null, and then no mnemonic is registered.
GtkWidget* MakePaintedControl(PaintedControl& c, HoverAnimator& animator, GtkWindow* window, bool is_link) {
  // An empty button: its face is ours, while focus, key activation, mnemonics and the
  // accessible "click" action stay GTK's.
  c.widget = gtk_button_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(c.widget), "quorvel-painted");
  AtkObject* a11y = gtk_widget_get_accessible(c.widget);
  atk_object_set_role(a11y, is_link ? ATK_ROLE_LINK : ATK_ROLE_PUSH_BUTTON);
  // The accessible name drops the underscore: "_Play" is announced as "Play".
  atk_object_set_name(a11y, WithoutMnemonic(c.text).c_str());
  if (const auto mark = c.text.find('_'); mark != std::string::npos && mark + 1 < c.text.size() && window) {
    // The key is the character after the first underscore, lowered, so "_Play" answers to p.
    const guint key = gdk_unicode_to_keyval(g_utf8_get_char(c.text.c_str() + mark + 1));
    gtk_window_add_mnemonic(window, gdk_keyval_to_lower(key), c.widget);
  }
  animator.Add(&c);
  g_signal_connect(c.widget, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer p) noexcept -> gboolean {
                     Paint(*static_cast<PaintedControl*>(p), w, cr);
                     return TRUE;  // nothing of the theme's button
                   }),
                   &c);
  g_signal_connect(c.widget, "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) noexcept {
                     auto* control = static_cast<PaintedControl*>(p);
                     // The clicked callback is optional.
                     if (control->clicked) control->clicked();
                   }),
                   &c);
  struct Ctx {
    PaintedControl* c;
    HoverAnimator* a;
  };
  // Ties the record and animator together for the crossing handler; freed with the widget.
  auto* ctx = new Ctx{&c, &animator};
  g_object_set_data_full(
      G_OBJECT(c.widget), "quorvel-control", ctx, +[](gpointer p) noexcept { delete static_cast<Ctx*>(p); });
  auto crossing = +[](GtkWidget* w, GdkEventCrossing* e, gpointer p) noexcept -> gboolean {
    auto* x = static_cast<Ctx*>(p);
    // Enter sets hover and leave clears it; one handler serves both signals.
    x->c->hover = e->type == GDK_ENTER_NOTIFY;
    // The button shares its parent's window: the hand shows only while the pointer is on it.
    SetCursor(w, x->c->hover ? "pointer" : nullptr);
    x->a->Kick();
    gtk_widget_queue_draw(w);
    // FALSE passes the event on to GTK's own button handling.
    return FALSE;
  };
  g_signal_connect(c.widget, "enter-notify-event", G_CALLBACK(crossing), ctx);
  g_signal_connect(c.widget, "leave-notify-event", G_CALLBACK(crossing), ctx);
  // Reset so the animator skips the record and a control rebuilt on it starts at rest.
  g_signal_connect(c.widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) noexcept {
                     auto* control = static_cast<PaintedControl*>(p);
                     control->widget = nullptr;
                     control->hover = false;
                     control->fraction = 0;
                   }),
                   &c);
  return c.widget;
}

void SetHandCursor(GtkWidget* w) {
  // Cursors need the widget's GdkWindow, which exists only from realize on.
  g_signal_connect(w, "realize",
                   G_CALLBACK(+[](GtkWidget* widget, gpointer) noexcept { SetCursor(widget, "pointer"); }), nullptr);
}

void ApplyDarkCss() {
  // Only the first call installs the styles; later calls return at once.
  static bool done = false;
  if (done) return;
  done = true;
  std::unique_ptr<GtkCssProvider, ObjectUnref> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(
      css.get(),
      "window.quorvel-dark, window.quorvel-dark list, window.quorvel-dark row,"
      " window.quorvel-dark scrolledwindow, window.quorvel-dark viewport"
      " { background-color: #0A0806; background-image: none; }"
      "window.quorvel-dark row { padding: 0; border: none; outline: none; }"
      "window.quorvel-dark row:focus { outline-style: dashed; outline-width: 1px; outline-color: #E0A04A;"
      " outline-offset: -2px; }"
      "window.quorvel-dark scrollbar { background-color: #0A0806; border: none; }"
      "window.quorvel-dark scrollbar slider { background-color: #2E2212; min-width: 6px; border: none; }"
      "window.quorvel-dark entry { color: #ECDAB0; background-color: #0A0806;"
      " background-image: none; border: 1px solid #2E2212; box-shadow: none; }"
      "window.quorvel-dark entry:focus { border-color: #E0A04A; }"
      "window.quorvel-dark entry selection { background-color: #281E10; color: #ECDAB0; }"
      "button.quorvel-painted { min-width: 0; min-height: 0; padding: 0; margin: 0; border: none;"
      " background: none; box-shadow: none; outline: none; }",
      -1, nullptr);
  // Applies screen-wide at application priority to windows carrying the quorvel-dark class and to
  // painted buttons; the screen keeps its own reference, so releasing css here leaves the styles
  // in place.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace platform::gtk
