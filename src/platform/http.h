#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The launcher's HTTP(S) client: one GET request at a time, blocking, body read in blocks.
// Errors are reported as WinHTTP error numbers (12002 time-out, 12007 name not resolved, ...),
// whatever library does the work, so log lines and user messages read the same on every system.
namespace platform {

// The WinHTTP error numbers the backends report.
namespace http_error {
inline constexpr std::uint32_t kOutOfHandles = 12001;
inline constexpr std::uint32_t kTimeout = 12002;
inline constexpr std::uint32_t kInternalError = 12004;
inline constexpr std::uint32_t kInvalidUrl = 12005;
inline constexpr std::uint32_t kUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kNameNotResolved = 12007;
inline constexpr std::uint32_t kCannotConnect = 12029;
inline constexpr std::uint32_t kConnectionError = 12030;
inline constexpr std::uint32_t kRedirectFailed = 12156;
inline constexpr std::uint32_t kInvalidServerResponse = 12152;
inline constexpr std::uint32_t kSecureFailure = 12175;
inline constexpr std::uint32_t kOperationCancelled = 12017;
}  // namespace http_error

enum class RedirectPolicy {
  kNoHttpsToHttp,  // follow, except a hop from HTTPS to HTTP: the caller then sees the 3xx
  kAlways,
};

// The parts of an absolute http(s) URL.
struct UrlParts {
  std::string host;  // without brackets for IPv6 literals
  std::string path;  // path plus "?query", "/" when the URL has none; no fragment
  std::uint16_t port = 0;
  bool secure = false;
};

// Splits an absolute http or https URL; nothing for any other scheme or a URL that does not parse.
[[nodiscard]] std::optional<UrlParts> ParseHttpUrl(std::string_view url);

struct HttpRequestSpec {
  std::string url;  // absolute http(s) URL
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value" lines
  RedirectPolicy redirects = RedirectPolicy::kNoHttpsToHttp;
  std::uint64_t range_from = 0;            // not 0: asks for "bytes=<range_from>-"
  std::string extra_ca_file;               // trusted besides the system store; empty = system store only
  std::uint64_t max_bytes_per_second = 0;  // receive speed cap; 0 = none
};

// One GET request. Send first; then Status, Header and Read.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;

  // Sends the request and waits for the response head. false: Error() says why.
  [[nodiscard]] virtual bool Send() = 0;

  // The final response's status (after followed redirects); 0 before Send or when none came.
  [[nodiscard]] virtual std::uint32_t Status() const = 0;

  // A header of the final response (name compared without case), nothing when absent.
  [[nodiscard]] virtual std::optional<std::string> Header(std::string_view name) const = 0;

  // Copies the next body bytes into `buffer`, waiting until it is full or the body has ended.
  // Returns 0 at the end of the body or on a transfer error (Error() is then not 0).
  [[nodiscard]] virtual std::size_t Read(std::span<char> buffer) = 0;

  // Once `*flag` is set, Read stops waiting and returns 0 with Error() kOperationCancelled, even
  // in the middle of a block: a player's pause must hold within a second, and at a low speed limit
  // a block takes far longer than that to fill. The flag is looked at at least every 100 ms;
  // bytes that came before it was seen and were not handed out yet are dropped (they are fetched
  // again). nullptr: never stop. The flag must outlive the request.
  virtual void StopWhen(const std::atomic<bool>* flag) { (void)flag; }

  // The first error of this request (WinHTTP numbering), 0 when none.
  [[nodiscard]] virtual std::uint32_t Error() const = 0;

  // Makes this request the next one, `next`, over the same connection, ready for Send. Only once
  // the body was read to its end without an error (a last byte still unread is read here); false
  // otherwise, and the caller opens a new request. On a far link a fresh connection costs a few
  // round trips of handshakes and then starts slow; a connection that has just carried a body
  // has neither.
  [[nodiscard]] virtual bool Reissue(const HttpRequestSpec& next) {
    (void)next;
    return false;
  }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Nothing when the request cannot be set up at all (Error code in *error).
  [[nodiscard]] virtual std::unique_ptr<HttpRequest> OpenGet(const HttpRequestSpec& spec, std::uint32_t* error) = 0;
};

// Time limits of the default client. No response within `connect` fails the connection; a transfer
// that moves less than one byte per second for `stall` fails too, so a dead server cannot hold a
// download thread for good.
struct HttpTimeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{60};
};

// The client every request goes through (the libcurl backend unless a test installed another).
[[nodiscard]] HttpClient& Http();
// Replace the client (nullptr: back to the default one) or the default's time limits. Only while
// no other thread is opening a request: the reference Http() gave out dies with the old client.
void InstallHttpClient(std::unique_ptr<HttpClient> client);
void SetDefaultHttpTimeouts(HttpTimeouts timeouts);

}  // namespace platform
