#include "net/content_range.h"

#include "app/text.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a run of decimal digits; nothing when there is none or it does not fit.
std::optional<unsigned long long> ReadNumber(std::string_view& s) {
  unsigned long long value = 0;
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    const unsigned digit = static_cast<unsigned>(s[n] - '0');
    if (value > (~0ULL - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

}  // namespace

std::optional<unsigned long long> ContentRangeStart(std::string_view value) {
  value = Trim(value);
  if (value.size() < 6 || !EqualsNoCase(value.substr(0, 6), "bytes ")) return std::nullopt;
  value.remove_prefix(6);
  value = Trim(value);
  auto first = ReadNumber(value);
  if (!first || value.empty() || value.front() != '-') return std::nullopt;
  value.remove_prefix(1);
  auto last = ReadNumber(value);
  if (!last || *last < *first || value.empty() || value.front() != '/') return std::nullopt;
  value.remove_prefix(1);
  if (value == "*") return first;
  auto total = ReadNumber(value);
  if (!total || !value.empty() || *last >= *total) return std::nullopt;
  return first;
}
