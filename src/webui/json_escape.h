#pragma once
#include <string>
#include <string_view>

// Escapes text for a JSON string value sent to the page: LF becomes \n, CR is dropped, quote and
// backslash get a backslash, ESC and every other control character become \u00xx (lower-case
// hex). Everything else, UTF-8 sequences included, is copied unchanged.
[[nodiscard]] std::string JsonEscape(std::string_view text);
