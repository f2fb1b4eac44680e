/*
 * Parses a Content-Range value into first, last and optional total, refusing other units and
 * numbers that contradict each other. ContentRangeStart is just the first offset of a parse that
 * succeeds.
 */
#include "net/content_range.h"

#include "base/text.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  value = Trim(value);
  // The unit is matched without regard to case and must be followed by a space.
  if (value.size() < 6 || !EqualsNoCase(value.substr(0, 6), "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  value = Trim(value);
  auto first = TakeDigits(value);
  if (!first || value.empty() || value.front() != '-') return std::nullopt;
  value.remove_prefix(1);
  auto last = TakeDigits(value);
  // A reversed range such as "bytes 5-3/10" is refused.
  if (!last || *last < *first || value.empty() || value.front() != '/') return std::nullopt;
  value.remove_prefix(1);
  // "*" means the total is unknown.
  if (value == "*") return ContentRange{*first, *last, std::nullopt};
  auto total = TakeDigits(value);
  // Trailing text is refused, and the last byte must lie inside the total: "bytes 0-9/10" passes,
  // "bytes 0-10/10" fails.
  if (!total || !value.empty() || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::optional<unsigned long long> ContentRangeStart(std::string_view value) {
  const auto range = ParseContentRange(value);
  if (!range) return std::nullopt;
  return range->first;
}
