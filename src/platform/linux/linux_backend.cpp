/*
 * Assembles the GTK desktop backend from the GTK event loop, a main window that turns desktop
 * close requests into posted close messages, GTK dialogs and a taskbar whose calls do nothing.
 * CreateBackend runs gtk_init_check before any of these are built, because the window and dialogs
 * are constructed together with the backend. AddTo only fills the upload-window and secret-service
 * factories of the given Backends.
 */
#include "platform/linux/linux_backend.h"

#include <gtk/gtk.h>

#include "platform/backends.h"
#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/gtk_loop.h"
#include "platform/linux/gtk_window.h"

namespace platform::linux_gtk {
namespace {

class NoTaskbar final : public Taskbar {
 public:
  // Linux desktops have no common taskbar progress interface; the page shows progress itself.
  void SetProgress(State, int) override {}
  void SetRecordingOverlay(bool) override {}
};

class GtkWindowWithClose final : public GtkMainWindow {
 public:
  explicit GtkWindowWithClose(EventLoop& loop) : loop_(loop) {}
  bool Create(const char* title, int width, int height) override {
    if (!GtkMainWindow::Create(title, width, height)) return false;
    // Closing from the desktop goes through the window procedure like the page's close button.
    g_signal_connect(static_cast<GtkWidget*>(NativeHandle()), "delete-event", G_CALLBACK(OnDelete), this);
    return true;
  }

 private:
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    // Posting instead of closing here sends the close through the loop later, and returning TRUE
    // stops GTK's default handler from destroying the window itself.
    static_cast<GtkWindowWithClose*>(data)->loop_.Post(MakeMessage(kCloseMessage));
    return TRUE;
  }
  EventLoop& loop_;
};

struct LinuxBackend final : Backend {
  // The loop is declared before the window and dialogs, so it is constructed first and the
  // references they keep point to a live object.
  LinuxBackend() : window(loop), dialogs(window, loop) {}
  EventLoop& Loop() override { return loop; }
  MainWindow& Window() override { return window; }
  platform::Dialogs& Dialogs() override { return dialogs; }
  platform::Taskbar& Taskbar() override { return taskbar; }
  GtkLoop loop;
  GtkWindowWithClose window;
  GtkDialogs dialogs;
  NoTaskbar taskbar;
};

}  // namespace

std::unique_ptr<Backend> CreateBackend(int* argc, char*** argv) {
  // False means no display could be opened; returning nullptr lets the caller know there is no
  // desktop backend.
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<LinuxBackend>();
}

void AddTo(Backends& backends) {
  backends.upload_window = CreateUploadWindow;
  backends.secret_lookup = LookupSecretServiceText;
  backends.secret_store = StoreSecretServiceText;
}

}  // namespace platform::linux_gtk
