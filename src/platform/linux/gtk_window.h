#pragma once
#include <gtk/gtk.h>

#include "platform/main_window.h"

namespace platform::linux_gtk {

// The borderless main window: paints the splash until the web view takes over the whole area.
class GtkMainWindow : public MainWindow {
 public:
  GtkMainWindow();
  ~GtkMainWindow() override;
  bool Create(const char* title, int width, int height) override;
  void Show() override;
  void Raise(std::uint32_t timestamp) override;
  void Minimize() override;
  void Restore() override;
  [[nodiscard]] bool IsMinimized() const override;
  void BeginMoveDrag() override;
  void SetContent(void* native_widget) override;
  void SetSplashVisible(bool visible) override;
  void Destroy() override;
  [[nodiscard]] bool Exists() const override { return window_ != nullptr; }
  [[nodiscard]] int Dpi() const override { return dpi_; }
  [[nodiscard]] void* NativeHandle() const override { return window_; }

  // Remembers the last real pointer press, which a move drag started by the page needs.
  void NotePress(const GdkEventButton* event);
  [[nodiscard]] bool SplashVisible() const { return splash_visible_; }
  [[nodiscard]] GdkPixbuf* Logo() const { return logo_; }

 private:
  GtkWidget* window_ = nullptr;
  GtkWidget* splash_ = nullptr;
  GdkPixbuf* logo_ = nullptr;
  int dpi_ = 96;
  bool splash_visible_ = true;
  bool minimized_ = false;
  struct {
    bool valid = false;
    int button = 1;
    int x_root = 0, y_root = 0;
    std::uint32_t time = 0;
  } press_;
};

// The embedded logo decoded (nullptr when it cannot be); the caller owns the reference.
GdkPixbuf* LoadLogo();

}  // namespace platform::linux_gtk
