#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "json/json_reader.h"

// The decoded text is always well-formed UTF-8 without NUL, never longer than three bytes per raw
// byte (one replacement character each at worst), and empty exactly when the raw value is.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key, text] = SplitKeyAndText(data, size);
  const std::string raw = JsonGetRawString(text, key);
  const std::string decoded = JsonGetString(text, key);
  if (!IsWellFormedUtf8(decoded)) std::abort();
  if (decoded.find('\0') != std::string::npos) std::abort();
  if (decoded.size() > 3 * raw.size()) std::abort();
  if (decoded.empty() != (raw.empty() || raw.front() == '\0')) std::abort();
  return 0;
}
