#include <cstdlib>

#include "fuzz_input.h"
#include "json/json_reader.h"

// Either the default comes back for both defaults, or one literal that is really in the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key, text] = SplitKeyAndText(data, size);
  const bool a = JsonGetBool(text, key, false);
  const bool b = JsonGetBool(text, key, true);
  if (a && !b) std::abort();
  if (a == b && text.find(a ? "true" : "false") == std::string_view::npos) std::abort();
  return 0;
}
