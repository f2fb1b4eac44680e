// Response header lines as a server may send them, and the Content-Range value a resumed
// download trusts before appending to its ".part" file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/content_range.h"
#include "platform/curl/header_block.h"

namespace {
void Require(bool ok) {
  if (!ok) std::abort();
}
bool Blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Lines as libcurl hands them over: each with its line end.
  platform::HeaderBlock block;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    block.AddLine(text.substr(start, end - start));
    start = end;
  }
  Require(block.Status() < 1000);
  for (const char* name : {"Content-Length", "content-range", "Location", "X-RateLimit-Reset", ""}) {
    if (const auto value = block.Find(name)) {
      Require(value->empty() || (!Blank(value->front()) && !Blank(value->back())));
      Require(value->size() <= text.size());
    }
  }

  if (const auto first = ContentRangeStart(text)) {
    // "bytes <first>-<last>/<total>": the start is the first number after the unit.
    const auto dash = text.find('-');
    Require(dash != std::string_view::npos);
    std::string digits;
    for (char c : text.substr(0, dash)) {
      if (c >= '0' && c <= '9') digits += c;
    }
    Require(!digits.empty() && std::stoull(digits) == *first);
  }
  return 0;
}
