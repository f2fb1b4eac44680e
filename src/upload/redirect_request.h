#pragma once
#include <string>
#include <string_view>

// The browser's request at the sign-in listener, read: whether it carries our state, and its code.
struct RedirectOutcome {
  bool matched = false;  // the query carries `state`; any other request is not ours to act on
  std::string code;      // percent-decoded; empty when the redirect brought none (consent refused)
};

[[nodiscard]] RedirectOutcome ReadRedirect(std::string_view request_head, std::string_view state);
