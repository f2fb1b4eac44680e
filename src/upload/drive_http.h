#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_send.h"

// The one request shape of the Google calls: method, URL, bearer token, content type and body,
// redirects followed except where one would leave HTTPS, the answer read into memory.
struct DriveHttpResponse {
  std::int32_t status = 0;  // 0: no response arrived
  std::string body;
  std::string location;  // the Location header, empty when absent
  std::string range;     // the Range header (resumable upload sessions), empty when absent
};

[[nodiscard]] DriveHttpResponse DriveHttpRequest(const std::string& method, const std::string& url,
                                                 std::string_view bearer_token, std::string_view content_type,
                                                 const std::string& body,
                                                 const std::vector<std::string>& extra_headers = {});

// The description of a request of that shape, for callers that stream their body themselves.
[[nodiscard]] platform::HttpSendSpec DriveRequestSpec(const std::string& method, const std::string& url,
                                                      std::string_view bearer_token, std::string_view content_type,
                                                      const std::vector<std::string>& extra_headers);

[[nodiscard]] DriveHttpResponse ToDriveResponse(platform::HttpSendResult result);
