#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Field access on JSON text without building a document tree. Every JSON text the launcher gets
// (page messages, manifests, release listings, the feed) is small, so each call rescans the text.
//
// A lookup finds the first occurrence of the quoted key anywhere in the text, whatever object or
// string it sits in, then the first ':' after it, and reads the value that follows. Callers that
// need the field of one array element cut that element out first (JsonEnclosingObject or
// JsonGetRawValue) and search inside the piece. Callers rely on these exact rules, including
// their odd corners (see each function), so keep them as they are.
//
// Nothing here fails loudly: a missing key, a missing colon, an unterminated string, a value of the
// wrong kind, an overflowing number or unbalanced brackets give the empty result or the default.

// The integer after the colon: blanks and tabs skipped (not line breaks), an optional '-', then the
// longest run of digits ("12.5" reads 12, "1e9" reads 1). `def` when nothing was taken or the
// digits do not fit in 32 bits; "+5" and "\"12\"" give `def`.
[[nodiscard]] int JsonGetInt(std::string_view text, std::string_view key, int def);

// The same rules with 64 bits; 0 when missing or not convertible.
[[nodiscard]] std::int64_t JsonGetInt64(std::string_view text, std::string_view key);

// true/false when the bytes after the colon (blanks and tabs skipped) begin with that literal
// ("trueish" reads true); `def` for anything else, null and "true" in quotes included.
[[nodiscard]] bool JsonGetBool(std::string_view text, std::string_view key, bool def);

// The bytes between the next pair of quotes after the colon, escapes left as written. The value
// need not be a string: after a number the next string in the text is read. Empty when there is
// no closing quote.
[[nodiscard]] std::string JsonGetRawString(std::string_view text, std::string_view key);

// JsonGetRawString with \" \/ \\ \n \r \t decoded; every other escape, \uXXXX included, stays as
// written. The result is valid UTF-8: it ends at the first NUL byte and each invalid sequence
// becomes U+FFFD.
[[nodiscard]] std::string JsonGetString(std::string_view text, std::string_view key);

// The object or array after the colon (white space and line breaks skipped), brackets included.
// Only the value's own kind of bracket is counted, also inside strings; when the text ends before
// the match, the rest of the text. Empty when the value is not an object or array.
[[nodiscard]] std::string JsonGetRawValue(std::string_view text, std::string_view key);

// The innermost {...} holding byte `pos` (found by walking back from the byte before `pos`),
// braces included. Empty at position 0, outside any object, or when the object is not closed.
// A position past the end counts as the end of the text.
[[nodiscard]] std::string JsonEnclosingObject(std::string_view text, std::size_t pos);
