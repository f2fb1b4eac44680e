#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/curl/curl_handles.h"
#include "platform/curl/header_block.h"
#include "platform/http.h"

namespace platform::curl {

// What every request sets alike on a fresh easy handle, whatever its method.
struct CommonSetup {
  const std::string& url;
  const std::string& user_agent;
  curl_slist* headers = nullptr;
  RedirectPolicy redirects = RedirectPolicy::kNoHttpsToHttp;
  const std::string& extra_ca_file;  // empty: the system store only
  HttpTimeouts timeouts;
};

// URL, agent, headers, HTTP/1.1, redirect following and its protocols, time-outs and CA file.
// The first setopt failure is returned; the handle is then unusable.
[[nodiscard]] CURLcode ApplyCommonSetup(CURL* easy, const CommonSetup& setup);

// Appends the "Name: value" lines to `list`; false when memory ran out.
[[nodiscard]] bool AppendHeaders(Slist& list, const std::vector<std::string>& lines);

// Watches the response heads of a redirect chain from the header callback and says when the next
// hop would take a chain that has been on HTTPS anywhere down to HTTP. libcurl's own protocol
// filter only sees the starting scheme, so a chain that went up to HTTPS and then down again would
// slip through it.
class RedirectGuard {
 public:
  explicit RedirectGuard(RedirectPolicy policy) : enforced_(policy == RedirectPolicy::kNoHttpsToHttp) {}

  // Call with each header line after `head` has taken it. False: stop the transfer here (return 0
  // from the header callback); Refused() then tells the caller to report `head` as the answer.
  [[nodiscard]] bool Allows(CURL* easy, std::string_view line, const HeaderBlock& head);
  [[nodiscard]] bool Refused() const { return refused_; }

 private:
  [[nodiscard]] bool Downgrades(CURL* easy, const HeaderBlock& head) const;

  bool enforced_;
  bool chain_was_secure_ = false;  // some hop so far was HTTPS
  bool refused_ = false;
};

[[nodiscard]] inline bool IsRedirect(long code) { return code >= 300 && code < 400; }

}  // namespace platform::curl
