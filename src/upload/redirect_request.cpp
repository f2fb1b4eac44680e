/*
 * Reads the first line of the browser's request to the sign-in listener, takes the query of its
 * target, and accepts it only when its percent-decoded state equals the expected one; the code is
 * decoded only after that.
 */
#include "upload/redirect_request.h"

#include <optional>

#include "upload/drive_text.h"

namespace {

// The value of `name` in a query string, as sent (still percent-encoded); nothing when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // A name with no "=" yields an empty value rather than nothing, and the first pair with the
    // name wins, so "state=a&state=b" reads "a".
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

RedirectOutcome ReadRedirect(std::string_view head, std::string_view state) {
  RedirectOutcome out;
  const auto line_end = head.find_first_of("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // "GET /?code=...&state=... HTTP/1.1"
  const auto target_at = line.find(' ');
  if (target_at == std::string_view::npos) return out;
  std::string_view target = line.substr(target_at + 1);
  target = target.substr(0, target.find(' '));
  const auto q = target.find('?');
  if (q == std::string_view::npos) return out;
  const std::string_view query = target.substr(q + 1);
  const auto got_state = QueryValue(query, "state");
  // An empty expected state never matches, so a redirect carrying "state=" cannot pass.
  if (!got_state || state.empty() || PercentDecode(*got_state) != state) return out;
  out.matched = true;
  if (const auto code = QueryValue(query, "code")) out.code = PercentDecode(*code);
  return out;
}
