#include "platform/x11/x11_display.h"

#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

struct ErrorBook {
  std::mutex lock;
  std::map<Display*, int> counts;  // our connections and their error counts
  XErrorHandler previous = nullptr;
  bool installed = false;
};
ErrorBook& Book() {
  static ErrorBook book;
  return book;
}

int CountingHandler(Display* d, XErrorEvent* e) noexcept {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(Book().lock);
    auto it = Book().counts.find(d);
    if (it != Book().counts.end()) {
      ++it->second;
      return 0;
    }
    previous = Book().previous;
  }
  return previous ? previous(d, e) : 0;
}

}  // namespace

void DisplayCloser::operator()(Display* d) const noexcept {
  if (!d) return;
  {
    std::lock_guard lock(Book().lock);
    Book().counts.erase(d);
  }
  XCloseDisplay(d);
}

DisplayPtr OpenDisplay() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return nullptr;
  std::lock_guard lock(Book().lock);
  if (!Book().installed) {
    Book().previous = XSetErrorHandler(CountingHandler);
    Book().installed = true;
  }
  Book().counts[d] = 0;
  return DisplayPtr(d);
}

bool RequestFails(Display* dpy, const std::function<void()>& request) {
  XSync(dpy, False);
  auto errors = [dpy] {
    std::lock_guard lock(Book().lock);
    return Book().counts[dpy];
  };
  const int before = errors();
  request();
  XSync(dpy, False);
  return errors() != before;
}

}  // namespace platform::x11
