/*
 * UTF-8 helpers that measure and cut text in UTF-16 units, ASCII case helpers, decimal parsers
 * that saturate on overflow, and printf-style formatting into std::string. Utf16Length,
 * TruncateUtf16 and ReplaceMalformedUtf8 all walk the text with NextChar, which decides how many
 * bytes and units each character takes.
 */
#include "app/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Length in bytes and UTF-16 units of the UTF-8 sequence starting at s[i]; a malformed byte
// counts as one byte and one unit (it becomes one replacement character).
struct Step {
  std::size_t bytes;
  std::size_t units;
};

Step NextChar(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte selects the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four. Any other lead byte gives 0, for example 0xE2 gives 3 and 0x80 gives 0. Four-byte
  // characters take two UTF-16 units.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // This also catches a sequence cut off by the end of the text.
  if (n == 0 || i + n > s.size()) return {1, 1};
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return {1, 1};
  return {n, n == 4 ? 2u : 1u};
}

}  // namespace

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    Step st = NextChar(utf8, i);
    units += st.units;
    i += st.bytes;
  }
  return units;
}

std::string TruncateUtf16(std::string_view utf8, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    Step st = NextChar(utf8, i);
    // Stops before a character that would go over the limit. For example, with max 3 and "ab"
    // followed by a four-byte emoji, the count reaches 2, the emoji would make 4, so the result is
    // "ab".
    if (units + st.units > max_units) break;
    units += st.units;
    i += st.bytes;
  }
  return std::string(utf8.substr(0, i));
}

std::string ReplaceMalformedUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Step st = NextChar(utf8, i);
    // A one-byte step at 0x80 or above is malformed, and it becomes the three-byte replacement
    // character; ASCII passes through.
    if (st.bytes == 1 && static_cast<unsigned char>(utf8[i]) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(utf8.substr(i, st.bytes));
    }
    i += st.bytes;
  }
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Skips leading white space, takes an optional sign, then reads digits up to the first non-digit;
// no digits gives 0. Before each multiply, the check saturates instead of overflowing, so
// "-9223372036854775808" returns the int64 minimum through that branch.
std::int64_t ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int d = text[i] - '0';
    if (value > (kMax - d) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    value = value * 10 + d;
  }
  return negative ? -value : value;
}

// Clamps to the int range; for example, "3000000000" gives 2147483647.
int ParseDecimalInt(std::string_view text) {
  return static_cast<int>(
      std::clamp<std::int64_t>(ParseDecimal(text), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Consumes the digits from `s` only on success; with no digits or on overflow, `s` is left as it
// was and nothing is returned.
std::optional<unsigned long long> TakeDigits(std::string_view& s) {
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

std::string FormatV(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The sizing pass uses a copy because a va_list cannot be reused after vsnprintf has consumed
  // it. n <= 0, an error or an empty result, gives an empty string, and the extra byte holds the
  // terminator that resize drops.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = FormatV(fmt, args);
  va_end(args);
  return s;
}
