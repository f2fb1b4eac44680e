#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The header lines of one HTTP response as they arrive one line at a time. A status line starts a
// new block (redirects and interim responses each bring their own), so the block always holds the
// latest response's headers.
class HeaderBlock {
 public:
  // Feeds one raw line including its line end.
  void AddLine(std::string_view line);

  // True once the blank line that ends the current block has arrived.
  [[nodiscard]] bool Complete() const { return complete_; }
  // The status code from the block's status line, 0 when none was readable.
  [[nodiscard]] unsigned Status() const { return status_; }
  // The first header with that name (compared without case), value without surrounding blanks.
  [[nodiscard]] std::optional<std::string> Find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
  unsigned status_ = 0;
  bool complete_ = false;
};

}  // namespace platform
