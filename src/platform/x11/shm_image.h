#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace platform::x11 {

// An image in a shared-memory segment the X server copies into, so the pixels never travel
// through the socket. Empty until Create succeeds.
class ShmImage {
 public:
  ShmImage() = default;
  ~ShmImage() { Reset(); }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // `width` x `height` pixels of `visual` and `depth`, attached to the server. False when the
  // system or the server refuses, or when the pixels are not 32 bits wide.
  [[nodiscard]] bool Create(Display* d, Visual* visual, int depth, int width, int height);
  void Reset();
  [[nodiscard]] XImage* Get() const { return image_; }

 private:
  Display* d_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
};

}  // namespace platform::x11
