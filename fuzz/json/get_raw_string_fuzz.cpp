#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "json/json_reader.h"

// A raw value is a quoted run of the text, and no quote inside it stands outside a backslash pair.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key, text] = SplitKeyAndText(data, size);
  const std::string raw = JsonGetRawString(text, key);
  if (raw.empty()) return 0;
  if (text.find('"' + raw + '"') == std::string_view::npos) std::abort();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\') {
      if (++i == raw.size()) std::abort();  // a lone backslash at the end would have hidden the closing quote
    } else if (raw[i] == '"') {
      std::abort();
    }
  }
  return 0;
}
