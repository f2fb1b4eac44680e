/*
 * A small GTK progress window for blocking work on the calling thread. The constructor builds and
 * shows it, and SetText, SetProgress and SetMarquee change it. Pump drains pending GTK events so
 * changes appear without a running main loop. Marquee mode is a GLib timeout that pulses the bar;
 * SetProgress and the destructor stop it first, so no pulse overrides a set fraction and no timer
 * outlives the bar.
 */
#include "platform/linux/gtk_boot_window.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace platform::linux_gtk {
namespace {

class GtkBootWindow final : public BootWindow {
 public:
  GtkBootWindow(const std::string& title, const std::string& text) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), 380, 112);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_deletable(GTK_WINDOW(window_), FALSE);
    // The work cannot be cancelled half-way; closing the window would only hide its progress.
    g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    label_ = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0f);
    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, -1, 20);
    gtk_box_pack_start(GTK_BOX(box), label_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
    // Pumped at once so the window is mapped and drawn before the caller's work starts.
    Pump();
  }
  ~GtkBootWindow() override {
    SetMarquee(false);
    gtk_widget_destroy(window_);
    // Pumping after the destroy lets GTK handle the unmap, so the window disappears before control
    // returns.
    Pump();
  }
  GtkBootWindow(const GtkBootWindow&) = delete;
  GtkBootWindow& operator=(const GtkBootWindow&) = delete;

  void SetText(const std::string& text) override { gtk_label_set_text(GTK_LABEL(label_), text.c_str()); }

  void SetProgress(int percent) override {
    SetMarquee(false);
    // The percent is clamped to 0..100 before scaling: 150 shows a full bar, and 37 gives a
    // fraction of 0.37.
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), std::clamp(percent, 0, 100) / 100.0);
  }

  void SetMarquee(bool on) override {
    // A non-zero pulse_ means a timeout is active, so a call that asks for the current state does
    // nothing and never adds a second timer.
    if (on == (pulse_ != 0)) return;
    if (on) {
      pulse_ = g_timeout_add(40, &GtkBootWindow::PulseStep, bar_);
    } else {
      g_source_remove(pulse_);
      pulse_ = 0;
    }
  }

  void Pump() override {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

 private:
  static gboolean PulseStep(gpointer bar) noexcept {
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    return G_SOURCE_CONTINUE;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* bar_ = nullptr;
  guint pulse_ = 0;
};

}  // namespace

std::unique_ptr<BootWindow> CreateBootWindow(const std::string& title, const std::string& text) {
  return std::make_unique<GtkBootWindow>(title, text);
}

}  // namespace platform::linux_gtk
