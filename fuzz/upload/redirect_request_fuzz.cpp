#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upload/redirect_request.h"

// Input: one byte of state length, the state, then the request head. A request counts only when
// it carries that exact state, and a code is never longer than the head it came from.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t n = std::min<std::size_t>(data[0], size - 1);
  const std::string state(reinterpret_cast<const char*>(data) + 1, n);
  const std::string head(reinterpret_cast<const char*>(data) + 1 + n, size - 1 - n);
  const RedirectOutcome out = ReadRedirect(head, state);
  if (out.code.size() > head.size()) std::abort();
  if (out.matched && state.empty()) std::abort();
  if (!out.matched && !out.code.empty()) std::abort();
  return 0;
}
