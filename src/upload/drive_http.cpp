/*
 * Builds every Google call from one request description and sends it. The description holds the
 * user agent, the extra CA file, redirects that may not leave HTTPS, and optional bearer and
 * content-type headers. The result is cut down to status, body and the Location and Range headers.
 */
#include "upload/drive_http.h"

#include "app/endpoints.h"
#include "net/http_request.h"

platform::HttpSendSpec DriveRequestSpec(const std::string& method, const std::string& url,
                                        std::string_view bearer_token, std::string_view content_type,
                                        const std::vector<std::string>& extra_headers) {
  platform::HttpSendSpec spec;
  spec.method = method;
  spec.url = url;
  spec.user_agent = kUserAgent;
  // The token and the body must never go out in the clear, so no hop may lead off HTTPS.
  spec.redirects = platform::RedirectPolicy::kNoHttpsToHttp;
  spec.extra_ca_file = Endpoints().CaFile;
  spec.headers = extra_headers;
  // The token exchanges pass an empty token, which leaves the Authorization header out; when
  // present it follows any extra headers given.
  if (!bearer_token.empty()) spec.headers.push_back("Authorization: Bearer " + std::string(bearer_token));
  if (!content_type.empty()) spec.headers.push_back("Content-Type: " + std::string(content_type));
  return spec;
}

DriveHttpResponse ToDriveResponse(platform::HttpSendResult result) {
  DriveHttpResponse out;
  out.status = static_cast<std::int32_t>(result.status);
  // With no response, body, location and range all stay empty rather than being read from the
  // failed result.
  if (out.status == 0) return out;
  out.location = result.Header("Location").value_or("");
  out.range = result.Header("Range").value_or("");
  out.body = std::move(result.body);
  return out;
}

DriveHttpResponse DriveHttpRequest(const std::string& method, const std::string& url, std::string_view bearer_token,
                                   std::string_view content_type, const std::string& body,
                                   const std::vector<std::string>& extra_headers) {
  auto spec = DriveRequestSpec(method, url, bearer_token, content_type, extra_headers);
  spec.body = body;
  return ToDriveResponse(platform::HttpSend(spec));
}
