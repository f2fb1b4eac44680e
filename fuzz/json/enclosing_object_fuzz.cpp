#include <algorithm>
#include <cstdlib>
#include <string>

#include "json/json_reader.h"

// Input: two bytes of position, then the text (positions run a little past its end on purpose).
// A result is a balanced {...} run of the text that starts before the position.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t raw_pos = data[0] | (static_cast<std::size_t>(data[1]) << 8);
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t pos = raw_pos % (text.size() + 4);
  const std::string object = JsonEnclosingObject(text, pos);
  if (object.empty()) return 0;
  if (object.front() != '{' || object.back() != '}') std::abort();
  if (std::count(object.begin(), object.end(), '{') != std::count(object.begin(), object.end(), '}')) std::abort();
  const auto at = text.find(object);
  if (at == std::string_view::npos || at >= pos) std::abort();
  return 0;
}
