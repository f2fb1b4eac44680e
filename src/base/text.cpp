/*
 * Every UTF-8 routine here walks the text in NextChar steps, so length counting, truncation,
 * replacement and validation agree on where each character or ill-formed part starts and on how
 * many UTF-16 units it costs. The rest are stand-alone helpers: byte-wise case folding, decimal
 * parsers that saturate instead of overflowing, and printf formatting into a std::string.
 */
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// Length in bytes and UTF-16 units of the UTF-8 sequence starting at s[i]. Only well-formed
// sequences count as characters: overlong forms, encoded surrogates and values past U+10FFFF are
// not. Each maximal ill-formed subpart (the usual replacement practice) is one step of one unit,
// as it becomes one U+FFFD.
struct Step {
  std::size_t bytes;
  std::size_t units;
  bool valid;
};

// Needs i < s.size(). Example: bytes E0 80 set low to 0xA0 and the 0x80 fails it, so the lead
// alone is one ill-formed step {1, 1, false} and the 0x80 becomes a step of its own.
Step NextChar(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return {1, 1, true};
  std::size_t length = 0;
  // Only the second byte gets a narrowed range: E0 and F0 shut out overlong forms, ED shuts out
  // encoded surrogates, and F4 shuts out values past U+10FFFF.
  unsigned char low = 0x80;  // allowed range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  // Lone continuation bytes, C0, C1 and F5 to FF end here as one-byte ill-formed steps.
  if (length == 0) return {1, 1, false};
  std::size_t good = 1;  // bytes of the sequence that are well-formed so far
  while (good < length && i + good < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i + good]);
    const bool fits = good == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
    if (!fits) break;
    ++good;
  }
  // A sequence cut short by a bad byte or by the end of the text; bytes F0 9F 98 at the end give
  // {3, 1, false}.
  if (good < length) return {good, 1, false};
  // Four-byte sequences lie above U+FFFF and take a surrogate pair.
  return {length, length == 4 ? 2u : 1u, true};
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
    // Example: with max_units 3, "ab" followed by a four-byte character stops at 2 bytes, since 2
    // + 2 > 3. Ill-formed bytes count one unit each and stay in the prefix as they are.
    if (units + st.units > max_units) break;
    units += st.units;
    i += st.bytes;
  }
  return std::string(utf8.substr(0, i));
}

namespace {

// Well-formed sequences kept; each ill-formed one becomes U+FFFD, either once for the whole
// sequence or once for each of its bytes.
std::string ReplaceMalformed(std::string_view utf8, bool each_byte) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Step st = NextChar(utf8, i);
    if (st.valid) {
      out.append(utf8.substr(i, st.bytes));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // With each_byte an ill-formed part advances only one byte, and each byte after it is then a
    // lone continuation byte. So F0 9F 98 gives three U+FFFD instead of one.
    i += st.valid || !each_byte ? st.bytes : 1;
  }
  return out;
}

}  // namespace

std::string ReplaceMalformedUtf8(std::string_view utf8) { return ReplaceMalformed(utf8, false); }

std::string ReplaceEachMalformedByte(std::string_view utf8) { return ReplaceMalformed(utf8, true); }

bool IsValidUtf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const Step st = NextChar(utf8, i);
    if (!st.valid) return false;
    i += st.bytes;
  }
  return true;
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
    // The overflow test is exact: with value 922337203685477580, digit 7 still fits and gives
    // INT64_MAX, but digit 8 saturates.
    if (value > (kMax - d) / 10) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    value = value * 10 + d;
  }
  return negative ? -value : value;
}

int ParseDecimalInt(std::string_view text) {
  return static_cast<int>(
      std::clamp<std::int64_t>(ParseDecimal(text), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::optional<unsigned long long> TakeDigits(std::string_view& s) {
  unsigned long long value = 0;
  std::size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    const unsigned digit = static_cast<unsigned>(s[n] - '0');
    if (value > (~0ULL - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++n;
  }
  // Both failures return before remove_prefix, so s is left untouched.
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

std::string FormatV(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // The measuring pass uses up a copy, because args can be read only once and is needed again for
  // the real write.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  // A formatting error and an empty result both give an empty string.
  if (n <= 0) return {};
  // One extra byte for the terminating zero that vsnprintf writes; resize then drops it.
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
