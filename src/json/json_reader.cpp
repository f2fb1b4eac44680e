#include "json/json_reader.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "base/text.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Index just past the first ':' that follows the first "key" in the text, or kNone.
std::size_t AfterColon(std::string_view text, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.append(1, '"').append(key).append(1, '"');
  const std::size_t hit = text.find(needle);
  if (hit == kNone) return kNone;
  const std::size_t colon = text.find(':', hit);
  return colon == kNone ? kNone : colon + 1;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

// The optional '-' and the digits after it; nullopt when not even a sign is there.
std::optional<std::string_view> NumberToken(std::string_view text, std::string_view key) {
  std::size_t pos = AfterColon(text, key);
  if (pos == kNone) return std::nullopt;
  pos = SkipBlanks(text, pos);
  const std::size_t start = pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  if (pos == start) return std::nullopt;
  return text.substr(start, pos - start);
}

// Base-10 conversion of the whole token; a lone '-' or an out-of-range value fails.
template <typename T>
std::optional<T> ToInteger(std::string_view token) {
  T value{};
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Bytes between the value's quotes as a view into the text; empty when unterminated.
std::string_view RawStringView(std::string_view text, std::string_view key) {
  const std::size_t pos = AfterColon(text, key);
  if (pos == kNone) return {};
  const std::size_t open = text.find('"', pos);
  if (open == kNone) return {};
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;  // the escaped byte can never close the value
    } else if (text[i] == '"') {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return {};
}

std::string DecodeEscapes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char next = raw[++i];
    switch (next) {
      case '"':
      case '/':
      case '\\':
        out += next;
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:  // \u, \b, \f and anything else are kept as written
        out += '\\';
        out += next;
        break;
    }
  }
  return out;
}

// Well-formed UTF-8 up to the first NUL, by the launcher's one UTF-8 rule.
std::string SanitizeUtf8(std::string_view s) { return ReplaceMalformedUtf8(s.substr(0, s.find('\0'))); }

}  // namespace

int JsonGetInt(std::string_view text, std::string_view key, int def) {
  const auto token = NumberToken(text, key);
  if (!token) return def;
  return ToInteger<int>(*token).value_or(def);
}

std::int64_t JsonGetInt64(std::string_view text, std::string_view key) {
  const auto token = NumberToken(text, key);
  if (!token) return 0;
  return ToInteger<std::int64_t>(*token).value_or(0);
}

bool JsonGetBool(std::string_view text, std::string_view key, bool def) {
  std::size_t pos = AfterColon(text, key);
  if (pos == kNone) return def;
  const std::string_view rest = text.substr(SkipBlanks(text, pos));
  if (rest.starts_with("true")) return true;
  if (rest.starts_with("false")) return false;
  return def;
}

std::string JsonGetRawString(std::string_view text, std::string_view key) {
  return std::string(RawStringView(text, key));
}

std::string JsonGetString(std::string_view text, std::string_view key) {
  const std::string_view raw = RawStringView(text, key);
  if (raw.empty()) return {};
  return SanitizeUtf8(DecodeEscapes(raw));
}

std::string JsonGetRawValue(std::string_view text, std::string_view key) {
  std::size_t pos = AfterColon(text, key);
  if (pos == kNone) return {};
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
  if (pos == text.size()) return {};
  const char open = text[pos];
  char close = 0;
  if (open == '{') {
    close = '}';
  } else if (open == '[') {
    close = ']';
  } else {
    return {};
  }
  std::size_t depth = 0;
  for (std::size_t i = pos; i < text.size(); ++i) {
    if (text[i] == open) {
      ++depth;
    } else if (text[i] == close && --depth == 0) {
      return std::string(text.substr(pos, i - pos + 1));
    }
  }
  return std::string(text.substr(pos));
}

std::string JsonEnclosingObject(std::string_view text, std::size_t pos) {
  if (pos > text.size()) pos = text.size();
  std::size_t start = kNone;
  std::size_t closed = 0;  // objects closed between the position and the byte being looked at
  for (std::size_t i = pos; i-- > 0;) {
    if (text[i] == '}') {
      ++closed;
    } else if (text[i] == '{') {
      if (closed == 0) {
        start = i;
        break;
      }
      --closed;
    }
  }
  if (start == kNone) return {};
  std::size_t depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      return std::string(text.substr(start, i - start + 1));
    }
  }
  return {};
}
