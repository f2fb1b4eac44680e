#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"

// One HTTP(S) request of any method with a body, answered into memory: the API calls of the
// replay upload. Blocking; run it off the main thread.
namespace platform {

// Fills `buffer` with the next body bytes and returns how many; 0 ends the body early (the
// transfer then fails), so a source that hit a read error stops the request.
using BodySource = std::function<std::size_t(std::span<char> buffer)>;

struct HttpSendSpec {
  std::string method = "GET";
  std::string url;  // absolute http(s) URL
  std::string user_agent;
  std::vector<std::string> headers;  // "Name: value" lines
  RedirectPolicy redirects = RedirectPolicy::kNoHttpsToHttp;
  std::string extra_ca_file;
  // The body: `body` as it stands, or, when `source` is set, `source_size` bytes pulled from it.
  std::string body;
  BodySource source;
  std::uint64_t source_size = 0;
  std::chrono::seconds connect_timeout{30};
  // A transfer that moves no byte in this long fails.
  std::chrono::seconds stall_timeout{600};
  // Answers longer than this are cut (API answers are small; a runaway server cannot fill memory).
  std::size_t max_answer = 1 << 20;
};

struct HttpSendResult {
  std::uint32_t status = 0;  // 0: no response arrived
  std::uint32_t error = 0;   // WinHTTP numbering, 0 when the exchange completed
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  // A header of the final response (name compared without case).
  [[nodiscard]] std::optional<std::string> Header(std::string_view name) const;
};

[[nodiscard]] HttpSendResult HttpSend(const HttpSendSpec& spec);

}  // namespace platform
