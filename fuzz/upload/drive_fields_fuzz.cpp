#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upload/drive_text.h"

// Input: one byte of key length, the key, then the answer text. A string value is a run of the
// text (less its escapes), a number is never negative, and encoding then decoding gives the bytes back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t n = std::min<std::size_t>(data[0], size - 1);
  const std::string key(reinterpret_cast<const char*>(data) + 1, n);
  const std::string text(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);
  if (JsonStringField(text, key).size() > text.size()) std::abort();
  if (JsonIntField(text, key) < 0 || JsonInt64Field(text, key) < 0) std::abort();
  if (PercentDecode(PercentEncode(text)) != text) std::abort();
  return 0;
}
