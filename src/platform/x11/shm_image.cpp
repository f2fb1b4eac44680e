#include "platform/x11/shm_image.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/x11_display.h"

namespace platform::x11 {

bool ShmImage::Create(Display* d, Visual* visual, int depth, int width, int height) {
  Reset();
  d_ = d;
  image_ = XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_,
                           static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image_ || image_->bits_per_pixel != 32) return false;
  shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
  if (shm_.shmid < 0) return false;
  shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes away with the last user, even after a crash.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return false;
  image_->data = shm_.shmaddr;
  shm_.readOnly = False;
  if (RequestFails(d, [&] { XShmAttach(d, &shm_); })) return false;
  attached_ = true;
  return true;
}

void ShmImage::Reset() {
  if (attached_) XShmDetach(d_, &shm_);
  attached_ = false;
  if (image_) {
    image_->data = nullptr;  // the segment is not Xlib's to free
    XDestroyImage(image_);
  }
  image_ = nullptr;
  if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
  shm_ = XShmSegmentInfo{};
}

}  // namespace platform::x11
