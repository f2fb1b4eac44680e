#pragma once
#include <sys/types.h>

#include <string>

namespace testing_support {

// A private X display for one test: starts Xvfb on a free display number (-displayfd) with the
// given screen size, points $DISPLAY at it, and stops it again in the destructor.
class XvfbDisplay {
 public:
  explicit XvfbDisplay(int width = 1280, int height = 800, int depth = 24);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  [[nodiscard]] bool Ok() const { return pid_ > 0 && !name_.empty(); }
  [[nodiscard]] const std::string& Name() const { return name_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string previous_display_;
  bool had_previous_ = false;
};

}  // namespace testing_support
