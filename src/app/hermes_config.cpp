/*
 * Pulls an integer out of HermesProxy.config by plain text search, not by parsing XML.
 */
#include "app/hermes_config.h"

#include <climits>
#include <string>

int ReadHermesConfigInt(std::string_view text, std::string_view key, int fallback) {
  // Only the first occurrence of key="..." is used.
  const std::string needle = "key=\"" + std::string(key) + "\"";
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return fallback;
  constexpr std::string_view kValue = "value=\"";
  // The value attribute is the first one found at or after the key, wherever it stands.
  const std::size_t v = text.find(kValue, at);
  if (v == std::string_view::npos) return fallback;
  const std::size_t start = v + kValue.size();
  const std::size_t end = text.find('"', start);
  if (end == std::string_view::npos) return fallback;
  std::string_view s = text.substr(start, end - start);
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // A lone sign, or any text that does not start with a digit, gives the fallback.
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return fallback;
  long long value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    // Stopping above INT_MAX+1 keeps -2147483648 reachable and keeps the long long from
    // overflowing.
    if (value > static_cast<long long>(INT_MAX) + 1) return fallback;  // out of range
  }
  value = negative ? -value : value;
  // Catches +2147483648, which passed the loop's limit.
  if (value > INT_MAX || value < INT_MIN) return fallback;
  return static_cast<int>(value);
}
