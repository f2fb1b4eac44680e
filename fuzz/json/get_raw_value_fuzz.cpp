#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "json/json_reader.h"

// A raw value is a run of the text that opens with { or [ and is either closed by its own kind of
// bracket, balanced, or runs to the end of the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key, text] = SplitKeyAndText(data, size);
  const std::string value = JsonGetRawValue(text, key);
  if (value.empty()) return 0;
  const char open = value.front();
  if (open != '{' && open != '[') std::abort();
  const char close = open == '{' ? '}' : ']';
  const auto at = text.find(value);
  if (at == std::string_view::npos) std::abort();
  const auto opens = std::count(value.begin(), value.end(), open);
  const auto closes = std::count(value.begin(), value.end(), close);
  const bool closed = value.back() == close && opens == closes;
  if (!closed && !text.ends_with(value)) std::abort();
  return 0;
}
