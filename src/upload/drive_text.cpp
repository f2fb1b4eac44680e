/*
 * Small text helpers for the Google calls: percent-encoding for form and query values, its
 * reverse, and two lenient field readers that scan flat JSON text for a quoted key instead of
 * parsing it. Both readers go through AfterKeyColon, so they use the first place the quoted key
 * appears anywhere in the text, and both give an empty or zero value when a step finds nothing.
 */
#include "upload/drive_text.h"

#include <cctype>
#include <limits>

namespace {

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the value of the quoted key starts looking: just after its ":"; npos when absent.
std::size_t AfterKeyColon(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const auto at = text.find(quoted);
  if (at == std::string_view::npos) return std::string_view::npos;
  const auto colon = text.find(':', at + quoted.size());
  return colon == std::string_view::npos ? colon : colon + 1;
}

template <class Int>
Int DigitsAfterKey(std::string_view text, std::string_view key) {
  auto i = AfterKeyColon(text, key);
  if (i == std::string_view::npos) return 0;
  while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  Int value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    const int digit = text[i] - '0';
    // A number past the type's range is held at its end rather than wrapped.
    if (value > (std::numeric_limits<Int>::max() - digit) / 10) return std::numeric_limits<Int>::max();
    value = static_cast<Int>(value * 10 + digit);
  }
  return value;
}

}  // namespace

std::string PercentEncode(std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The byte splits into its high and low four bits, so a space (0x20) becomes "%20".
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bounds and hex checks mean a "%" too near the end or before a non-hex character is
    // copied as it is: "%4" stays "%4", "%zz" stays "%zz".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string JsonStringField(std::string_view text, std::string_view key) {
  const auto colon = AfterKeyColon(text, key);
  if (colon == std::string_view::npos) return {};
  const auto open = text.find('"', colon);
  if (open == std::string_view::npos) return {};
  std::string out;
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out.push_back(text[++i]);
    } else if (text[i] == '"') {
      return out;
    } else {
      out.push_back(text[i]);
    }
  }
  // No closing quote: a cut-off answer, whose value would be cut off too.
  return {};
}

std::int32_t JsonIntField(std::string_view text, std::string_view key) {
  return DigitsAfterKey<std::int32_t>(text, key);
}

std::int64_t JsonInt64Field(std::string_view text, std::string_view key) {
  return DigitsAfterKey<std::int64_t>(text, key);
}
