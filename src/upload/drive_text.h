#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The small text helpers of the Google calls: form and query encoding, and the two field readers
// for Google's flat JSON answers.

// Letters, digits and "-._~" pass; every other byte becomes "%XX" (upper-case hex).
[[nodiscard]] std::string PercentEncode(std::string_view bytes);
// "%XX" back to bytes ("+" stays); a "%" without two hex digits is kept as it is.
[[nodiscard]] std::string PercentDecode(std::string_view text);

// The string value after the first quoted `key`: up to the next unescaped quote, a backslash
// taking the next character as it is. Empty when any step finds nothing.
[[nodiscard]] std::string JsonStringField(std::string_view text, std::string_view key);
// The first run of digits after the quoted `key` and its ":"; 0 when the key is missing. A sign
// is skipped, so -5 reads as 5.
[[nodiscard]] std::int32_t JsonIntField(std::string_view text, std::string_view key);
// As JsonIntField for 64-bit values.
[[nodiscard]] std::int64_t JsonInt64Field(std::string_view text, std::string_view key);
