#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How the JSON reader targets cut one fuzzer input: the first byte gives the key's length (0-31),
// the key follows, the rest is the JSON text. Short keys keep the fuzzer able to hit them in the text.
struct KeyAndText {
  std::string_view key;
  std::string_view text;
};

inline KeyAndText SplitKeyAndText(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  if (all.empty()) return {};
  const std::size_t key_size = std::min<std::size_t>(static_cast<std::uint8_t>(all[0]) % 32, all.size() - 1);
  return {all.substr(1, key_size), all.substr(1 + key_size)};
}

// Independent well-formedness check (RFC 3629 table): what the decoded-string target holds the
// reader's output to.
inline bool IsWellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (b0 <= 0x7F) {
      i += 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
      const unsigned cp = ((b0 & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      const unsigned cp = ((b0 & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}
