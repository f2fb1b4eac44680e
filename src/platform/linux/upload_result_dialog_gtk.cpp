/*
 * Builds the modal dialog shown after an upload. It has a read-only entry holding the share link,
 * focused and fully selected, and two painted buttons: one copies the link to the clipboard, the
 * other hands it to the appeal callback. Everything is placed in logical pixels multiplied by
 * setup_.scale. However the window goes away, the destroy signal ends in OnDestroy, which reports
 * closed.
 */
#include "platform/linux/upload_result_dialog_gtk.h"

#include <cmath>

namespace platform {

using gtk::palette::kText;

// Rounds to the nearest device pixel: at scale 1.5, 404 becomes 606.
int GtkUploadResultDialog::Px(double logical) const { return static_cast<int>(std::lround(logical * setup_.scale)); }

GtkUploadResultDialog::GtkUploadResultDialog(const std::string& link, Setup setup)
    : link_(link), setup_(std::move(setup)) {
  gtk::ApplyDarkCss();
  GtkWidget* dlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  dialog_.reset(dlg);
  GtkWindow* win = GTK_WINDOW(dlg);
  gtk_window_set_title(win, "Upload Complete");
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (setup_.owner) gtk_window_set_transient_for(win, setup_.owner);
  gtk_window_set_modal(win, TRUE);
  gtk_window_set_position(win, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_style_context_add_class(gtk_widget_get_style_context(dlg), "quorvel-dark");
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, Px(404), Px(226));
  gtk_container_add(GTK_CONTAINER(dlg), fixed);
  auto put = [&](GtkWidget* w, double x, double y, double width, double height) {
    gtk_widget_set_size_request(w, Px(width), Px(height));
    gtk_fixed_put(GTK_FIXED(fixed), w, Px(x), Px(y));
  };
  // A static copy gives MakeTextArea a colour address that stays valid after the constructor
  // returns.
  static constexpr gtk::Rgb kTextColor = kText;
  put(gtk::MakeTextArea(&text_, setup_.text_font, &kTextColor, PANGO_ALIGN_LEFT), 20, 20, 364, 18);

  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), link.c_str());
  gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
  put(entry, 20, 44, 364, 24);

  copy_ = {"_Copy Video Link", gtk::QuietButtonLook(), PANGO_ALIGN_CENTER, setup_.button_font};
  copy_.clicked = [this] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, link_.c_str(), -1);
    // Storing asks the clipboard manager to keep the text after the program exits.
    gtk_clipboard_store(clipboard);
  };
  put(gtk::MakePaintedControl(copy_, animator_, win, false), 20, 78, 364, 60);
  appeal_ = {"Create Death _Appeal", gtk::ButtonLook(), PANGO_ALIGN_CENTER, setup_.button_font};
  appeal_.clicked = [this] {
    if (setup_.appeal) setup_.appeal(link_);
  };
  put(gtk::MakePaintedControl(appeal_, animator_, win, false), 20, 146, 364, 60);

  g_signal_connect(dlg, "destroy", G_CALLBACK(&GtkUploadResultDialog::OnDestroy), this);
  // Escape closes it, as a dialog's keyboard handling does.
  g_signal_connect(dlg, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer) noexcept -> gboolean {
                     // Other keys return FALSE so they still reach the entry and the mnemonic
                     // handling.
                     if (e->keyval != GDK_KEY_Escape) return FALSE;
                     gtk_widget_destroy(w);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(
      dlg, "notify::mnemonics-visible",
      G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) noexcept { gtk_widget_queue_draw(GTK_WIDGET(w)); }), nullptr);
  gtk_widget_show_all(dlg);
  // With focus and the whole link selected, the user can copy it from the keyboard at once.
  gtk_widget_grab_focus(entry);
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
}

GtkUploadResultDialog::~GtkUploadResultDialog() {
  // Closed by its owner: no "closed" report into an owner that is going away.
  setup_.closed = nullptr;
  dialog_.reset();
}

// Runs on every close. Releasing instead of resetting keeps the handle from destroying a widget
// GTK is already destroying. closed runs only if the destructor has not cleared it.
void GtkUploadResultDialog::OnDestroy(GtkWidget*, gpointer self) noexcept {
  auto* me = static_cast<GtkUploadResultDialog*>(self);
  (void)me->dialog_.release();  // GTK is destroying it already
  if (me->setup_.closed) me->setup_.closed();
}

}  // namespace platform
