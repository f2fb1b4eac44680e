/*
 * Supplies libcurl's HTTP backend. It has a client that opens each GET as a new CurlRequest with
 * the timeouts the client was built with. It also has a parser that splits an http or https URL
 * into host, port and path. AddTo places these and the send function into Backends. Each entry
 * point calls EnsureGlobalInit before touching libcurl.
 */
#include <mutex>

#include "platform/curl/curl_backend.h"
#include "platform/curl/curl_handles.h"
#include "platform/curl/curl_request.h"
#include "platform/http.h"

namespace platform {
namespace curl {

void EnsureGlobalInit() {
  // A function-local static is initialised once per process, even when threads make their first
  // call at the same time.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

namespace {

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(HttpTimeouts timeouts) : timeouts_(timeouts) {}
  std::unique_ptr<HttpRequest> OpenGet(const HttpRequestSpec& spec, std::uint32_t* error) override {
    return CurlRequest::Create(spec, timeouts_, error);
  }

 private:
  HttpTimeouts timeouts_;
};

}  // namespace
}  // namespace curl

std::optional<UrlParts> curl::ParseHttpUrl(std::string_view url) {
  curl::EnsureGlobalInit();
  curl::Url handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  // CURLU_PATH_AS_IS keeps dot segments such as "/a/../b" as written instead of resolving them.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;

  // Copies libcurl's allocated string, which curl::String frees when the lambda returns; a part
  // libcurl cannot give yields nothing.
  auto get = [&](CURLUPart part, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    curl::String owned(raw);
    return std::string(raw);
  };

  UrlParts parts;
  const auto scheme = get(CURLUPART_SCHEME, 0);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  parts.secure = *scheme == "https";
  auto host = get(CURLUPART_HOST, 0);
  if (!host || host->empty()) return std::nullopt;
  // An IPv6 literal comes back in brackets: "[::1]" becomes "::1".
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
  parts.host = std::move(*host);
  const auto port = get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return std::nullopt;
  const long number = std::strtol(port->c_str(), nullptr, 10);
  if (number <= 0 || number > 65535) return std::nullopt;
  parts.port = static_cast<std::uint16_t>(number);
  parts.path = get(CURLUPART_PATH, 0).value_or("/");
  if (parts.path.empty()) parts.path = "/";
  if (auto query = get(CURLUPART_QUERY, 0)) parts.path.append(1, '?').append(*query);
  return parts;
}

void curl::AddTo(Backends& backends) {
  backends.http_client = [](HttpTimeouts timeouts) -> std::unique_ptr<HttpClient> {
    return std::make_unique<CurlClient>(timeouts);
  };
  backends.http_send = curl::HttpSend;
  backends.parse_url = curl::ParseHttpUrl;
}

}  // namespace platform
