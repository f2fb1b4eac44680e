#pragma once
#include <optional>
#include <string_view>

// The first byte's offset of a Content-Range value "bytes <first>-<last>/<total or *>"; nothing
// for any other form or when the numbers contradict each other.
[[nodiscard]] std::optional<unsigned long long> ContentRangeStart(std::string_view value);
