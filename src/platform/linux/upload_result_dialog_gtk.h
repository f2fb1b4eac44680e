#pragma once
// The small dialog after an upload: the share link, "Copy Video Link" and "Create Death Appeal".
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/gtk/gtk_handles.h"
#include "platform/gtk/paint_kit.h"

namespace platform {

class GtkUploadResultDialog {
 public:
  struct Setup {
    GtkWindow* owner = nullptr;  // the dialog is modal over it
    double scale = 1.0;
    const PangoFontDescription* text_font = nullptr;
    const PangoFontDescription* button_font = nullptr;
    std::function<void(const std::string& link)> appeal;
    std::function<void()> closed;  // once the dialog is gone, however it was closed
  };
  GtkUploadResultDialog(const std::string& link, Setup setup);
  ~GtkUploadResultDialog();
  GtkUploadResultDialog(const GtkUploadResultDialog&) = delete;
  GtkUploadResultDialog& operator=(const GtkUploadResultDialog&) = delete;

 private:
  [[nodiscard]] int Px(double logical) const;
  static void OnDestroy(GtkWidget*, gpointer self) noexcept;

  std::string link_;
  Setup setup_;
  gtk::WidgetPtr dialog_;
  gtk::HoverAnimator animator_;
  gtk::PaintedControl copy_, appeal_;
  std::string text_ = "Your video has been uploaded. Copy the link below to share it:";
};

}  // namespace platform
