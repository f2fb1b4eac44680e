#pragma once
#include <optional>
#include <string_view>

// A Content-Range value "bytes <first>-<last>/<total or *>".
struct ContentRange {
  unsigned long long first = 0;
  unsigned long long last = 0;
  std::optional<unsigned long long> total;  // nothing for "*"
};

// Nothing for any other form or when the numbers contradict each other.
[[nodiscard]] std::optional<ContentRange> ParseContentRange(std::string_view value);

// The first byte's offset of such a value.
[[nodiscard]] std::optional<unsigned long long> ContentRangeStart(std::string_view value);
