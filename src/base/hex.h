#pragma once
#include <optional>
#include <string>
#include <string_view>

// The value of one hexadecimal digit (either case), or -1.
[[nodiscard]] int HexDigitValue(char c);
// The bytes a hexadecimal text spells (either case); nothing for an odd length or any other character.
[[nodiscard]] std::optional<std::string> HexDecode(std::string_view hex);
// Lower-case hexadecimal, two digits a byte.
[[nodiscard]] std::string HexEncode(std::string_view bytes);
