#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The client's text locale as Config.wtf sets it ("SET textLocale \"deDE\""); empty when the file
// or the line is missing. `client_root` is the folder that holds "_classic_era_".
[[nodiscard]] std::string ReadConfigLocale(const std::filesystem::path& client_root);

// The text locales a Classic Era client ships: every four-letter word that stands before
// " text?" in `client_root`/.build.info, in order of first appearance.
[[nodiscard]] std::vector<std::string> ReadTextLocales(const std::filesystem::path& client_root);
[[nodiscard]] std::vector<std::string> TextLocalesIn(std::string_view build_info);

// Game files are read as bytes where each byte is one character: this turns such a text into
// UTF-8 (bytes above 0x7F become the Latin-1 character of that number).
[[nodiscard]] std::string WidenBytes(std::string_view bytes);
