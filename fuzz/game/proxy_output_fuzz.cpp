// HermesProxy's output, cut into reads at a point the input chooses: every line that comes out
// is non-empty, holds no line feed and is valid UTF-8, and so is what StripAnsi leaves of it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "game/hermes_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t at = cut < bytes.size() ? cut : bytes.size();
  HermesLineSplitter splitter;
  const auto check = [](std::string line) {
    if (line.empty() || line.find('\n') != std::string::npos) std::abort();
    if (ReplaceMalformedUtf8(line) != line) std::abort();
    const std::string plain = StripAnsi(line);
    if (plain.size() > line.size() || ReplaceMalformedUtf8(plain) != plain) std::abort();
  };
  splitter.Feed(bytes.substr(0, at), check);
  splitter.Feed(bytes.substr(at), check);
  return 0;
}
