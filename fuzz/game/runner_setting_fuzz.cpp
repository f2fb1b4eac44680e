// The runner setting, as a player may type it: splitting never reads past the text, and a text
// rebuilt from the words with single quotes splits back into the same words.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "game/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto words = SplitCommandLine(text);
  if (!words) return 0;
  std::string quoted;
  for (const std::string& w : *words) {
    if (!quoted.empty()) quoted += ' ';
    quoted += '\'';
    for (char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += '\'';
  }
  if (SplitCommandLine(quoted) != words) std::abort();
  return 0;
}
