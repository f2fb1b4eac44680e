#pragma once
#include <string_view>

// Integer setting of HermesProxy.config (XML): the value of the first key="<key>" entry's
// value="..." attribute; `fallback` when the key, the value or the number is missing.
[[nodiscard]] int ReadHermesConfigInt(std::string_view text, std::string_view key, int fallback);
