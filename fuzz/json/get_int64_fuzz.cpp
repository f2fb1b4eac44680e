#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "json/json_reader.h"

// A value read must come from digits that are in the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key, text] = SplitKeyAndText(data, size);
  const std::int64_t value = JsonGetInt64(text, key);
  if (value != 0) {
    std::string digits = std::to_string(value);
    if (digits.front() == '-') digits.erase(0, 1);
    if (text.find(digits) == std::string_view::npos) std::abort();
  }
  return 0;
}
