#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

// The launcher's GET requests: URL splitting, the request opener with the fixed agent and redirect
// policy, and the two small-body fetches. Every call is synchronous; run them off the main thread.

inline constexpr const char* kUserAgent = "QUORVELLauncher/1.0";

struct CrackedUrl {
  std::string host;  // at most 511 characters
  std::string path;  // path with query, at most 4095 characters
  std::uint16_t port = 0;
  bool secure = false;
};

// Splits an http or https URL; false when it does not parse or its host or path is too long.
[[nodiscard]] bool CrackUrl(std::string_view url, CrackedUrl* out);

// A GET request for `url` with the launcher's agent, the redirect policy, the extra CA file of
// the endpoint settings, and "Cache-Control: no-cache" and "Pragma: no-cache" unless `headers`
// lists them. Nothing when the URL cannot be split or the request cannot be set up; *error then
// holds the reason (WinHTTP numbering). A download spread over `limit_share` requests at once
// gives each that share of the player's speed limit, so together they keep to it.
[[nodiscard]] std::unique_ptr<platform::HttpRequest> OpenGetRequest(
    std::string_view url, std::vector<std::string> headers, std::uint32_t* error, std::uint64_t range_from = 0,
    platform::RedirectPolicy redirects = platform::RedirectPolicy::kNoHttpsToHttp, unsigned limit_share = 1);

// The same GET with other headers as the next request over `request`'s connection (see
// HttpRequest::Reissue); false when that connection cannot take it, and nothing was changed that
// matters: the caller opens a new request instead.
[[nodiscard]] bool ReissueGetRequest(platform::HttpRequest& request, std::string_view url,
                                     std::vector<std::string> headers, unsigned limit_share = 1);

// The body of a 200 answer; empty on any failure or any other status. Both out values are cleared
// first; a status other than 200 leaves the error at 0. A body the transfer broke off in the middle
// gives empty too, with status 200 and the transfer's error.
[[nodiscard]] std::string HttpGetString(std::string_view url, std::uint32_t* status = nullptr,
                                        std::uint32_t* error = nullptr);

// A GitHub REST API answer; empty on failure (reported on the status line or in a box), on 404
// (silently) and on any status other than 200.
[[nodiscard]] std::string HttpGetGitHubJson(std::string_view url);

// The rate-limit box text for status 403/429 and the X-RateLimit-Reset header (may be empty).
[[nodiscard]] std::string RateLimitMessage(std::uint32_t status, std::string_view reset_header);
