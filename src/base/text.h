#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text helpers shared by every subsystem. Inside the program text is UTF-8; where the launcher's
// limits are counted in UTF-16 code units (titles, log lines, setting buffers) these count them.

// Number of UTF-16 code units the UTF-8 text would take; each ill-formed part counts as the one
// U+FFFD that ReplaceMalformedUtf8 makes of it.
[[nodiscard]] std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of `utf8` that fits in `max_units` UTF-16 code units, never splitting a
// character (a surrogate pair that would not fit whole is left out).
[[nodiscard]] std::string TruncateUtf16(std::string_view utf8, std::size_t max_units);

// The launcher's one UTF-8 check, for everything that promises UTF-8 (the log, the JSON reader's
// strings): well-formed sequences only, so overlong forms, encoded surrogates and lead bytes past
// F4 are refused. ReplaceMalformedUtf8 turns each maximal ill-formed subpart into one U+FFFD, so
// outside bytes (a Linux file name in another encoding) never make such text invalid.
[[nodiscard]] std::string ReplaceMalformedUtf8(std::string_view utf8);
[[nodiscard]] bool IsValidUtf8(std::string_view utf8);
// The form GLib's g_utf8_make_valid gives (the web view's, for what it hands the page): one
// U+FFFD for each byte of an ill-formed part.
[[nodiscard]] std::string ReplaceEachMalformedByte(std::string_view utf8);

// ASCII case-insensitive equality and ordering (paths, INI sections and keys).
[[nodiscard]] bool EqualsNoCase(std::string_view a, std::string_view b);
[[nodiscard]] std::string ToLowerAscii(std::string_view s);

// The launcher's one decimal rule: leading white space, optional sign, digits up to the first
// other character; no digits gives 0. Saturates instead of overflowing.
[[nodiscard]] std::int64_t ParseDecimal(std::string_view text);
// The same, held to the int range (a value past it becomes INT_MIN or INT_MAX, never wraps).
[[nodiscard]] int ParseDecimalInt(std::string_view text);

// Takes the run of decimal digits at the front of `s` and returns its value; nothing (and `s`
// unchanged) when there is no digit or the value does not fit.
[[nodiscard]] std::optional<unsigned long long> TakeDigits(std::string_view& s);

// printf into a std::string.
[[nodiscard]] std::string FormatV(const char* fmt, va_list args);
[[nodiscard]] std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
