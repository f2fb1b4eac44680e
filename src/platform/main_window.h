#pragma once
#include <cstdint>

namespace platform {

// The launcher's one top-level window: borderless, fixed size, painting the splash until the
// web page covers it.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Creates the window centred in the primary monitor's work area at the given logical size
  // (scaled by the system DPI). False when no window could be made.
  virtual bool Create(const char* title, int width, int height) = 0;
  virtual void Show() = 0;
  // Brings the window forward; `timestamp` is the requesting start's user time (0 = now).
  virtual void Raise(std::uint32_t timestamp) = 0;
  virtual void Minimize() = 0;
  virtual void Restore() = 0;
  [[nodiscard]] virtual bool IsMinimized() const = 0;
  // Starts a window move from the last pointer press inside the window.
  virtual void BeginMoveDrag() = 0;
  // Puts the backend's native widget (the web view) over the whole window, in place of the splash.
  virtual void SetContent(void* native_widget) = 0;
  // Repaints; the splash stays until `splash_visible` turns false.
  virtual void SetSplashVisible(bool splash_visible) = 0;
  virtual void Destroy() = 0;
  [[nodiscard]] virtual bool Exists() const = 0;
  // The system DPI (96 = 100 %).
  [[nodiscard]] virtual int Dpi() const = 0;
  // The backend's native handle for the web view host to embed into (GtkWindow* on Linux).
  [[nodiscard]] virtual void* NativeHandle() const = 0;
};

}  // namespace platform
