#include "feed/json_value_check.h"

#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kJsonSpace = " \t\r\n";

}  // namespace

std::optional<std::string_view> SingleJsonValue(std::string_view text, JsonKind kind) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  const std::size_t first = text.find_first_not_of(kJsonSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kJsonSpace) - first + 1);
  if (text.front() != (kind == JsonKind::Object ? '{' : '[')) return std::nullopt;
  // The reader takes a zero byte for the end of its input; whatever follows one would go unchecked.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The validating reader only, no document is built; it rejects a second value after the first,
  // bad escapes, control characters and ill-formed UTF-8 in strings.
  if (!nlohmann::json::accept(text.begin(), text.end())) return std::nullopt;
  return text;
}

const char* JsonKindName(JsonKind kind) { return kind == JsonKind::Object ? "object" : "array"; }
