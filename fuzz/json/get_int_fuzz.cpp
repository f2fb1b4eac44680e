#include <cstdlib>
#include <string>

#include "fuzz_input.h"
#include "json/json_reader.h"

// JsonGetInt must give back exactly the caller's default or a value, whatever the default, and a
// value it does read must agree with the 64-bit reading of the same field.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [key, text] = SplitKeyAndText(data, size);
  const int a = JsonGetInt(text, key, -1);
  const int b = JsonGetInt(text, key, 7);
  if (a != b && !(a == -1 && b == 7)) std::abort();
  if (a == b && JsonGetInt64(text, key) != a) std::abort();
  return 0;
}
