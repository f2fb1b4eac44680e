/*
 * Performs one complete HTTP exchange synchronously on a fresh easy handle: an optional body goes
 * out either from memory or from the caller's source callback, and the answer's headers and body
 * gather in an Exchange that the three callbacks share. The RedirectGuard watches each header line
 * and can stop a chain that would leave HTTPS. After curl_easy_perform returns, the status decides
 * what the caller gets: headers and body are handed over only with a nonzero status.
 */
#include <algorithm>

#include "platform/curl/curl_backend.h"
#include "platform/curl/curl_handles.h"
#include "platform/curl/curl_setup.h"
#include "platform/curl/header_block.h"
#include "platform/http_send.h"

namespace platform {
namespace {

// State shared by the callbacks through their user-data pointer; it lives on HttpSend's stack for
// the whole perform call.
struct Exchange {
  const HttpSendSpec* spec = nullptr;
  CURL* easy = nullptr;
  curl::RedirectGuard redirects{RedirectPolicy::kNoHttpsToHttp};
  HeaderBlock head;
  // Every header of the latest response in arrival order, duplicates kept, for the result; head
  // serves the guard's lookups.
  std::vector<std::pair<std::string, std::string>> lines;
  std::string body;
  bool source_stopped = false;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* x = static_cast<Exchange*>(self);
  const std::string_view line(data, size * count);
  try {
    // A status line starts the headers of the next response (a redirect or a 100 Continue).
    if (line.rfind("HTTP/", 0) == 0) x->lines.clear();
    x->head.AddLine(line);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      // Only line ends and trailing spaces are cut here, so "Server: x \r\n" gives "x".
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      x->lines.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The guard reads head, so it runs after AddLine has taken the line; returning 0 makes libcurl
    // abort the transfer.
    if (!x->redirects.Allows(x->easy, line, x->head)) return 0;
  } catch (...) {
    return 0;
  }
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* x = static_cast<Exchange*>(self);
  const std::size_t n = size * count;
  // Bytes beyond max_answer are dropped but still reported as taken, so the transfer runs on: with
  // max_answer 1000, 900 held and 300 arriving, 100 are kept and 300 returned.
  const std::size_t room = x->spec->max_answer - std::min(x->spec->max_answer, x->body.size());
  try {
    x->body.append(data, std::min(n, room));
  } catch (...) {
    return 0;
  }
  return n;
}

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* self) noexcept {
  auto* x = static_cast<Exchange*>(self);
  try {
    const std::size_t n = x->spec->source(std::span<char>(buffer, size * count));
    // A source that yields nothing aborts the upload instead of ending it; source_stopped later
    // makes the status be dropped.
    if (n == 0) {
      x->source_stopped = true;
      return CURL_READFUNC_ABORT;
    }
    return n;
  } catch (...) {
    x->source_stopped = true;
    return CURL_READFUNC_ABORT;
  }
}

}  // namespace

HttpSendResult curl::HttpSend(const HttpSendSpec& spec) {
  curl::EnsureGlobalInit();
  HttpSendResult result;
  curl::Easy easy(curl_easy_init());
  if (!easy) {
    result.error = http_error::kOutOfHandles;
    return result;
  }
  CURL* h = easy.get();
  curl::Slist headers;
  // Large bodies would otherwise wait for a "100 Continue" some servers never send.
  if (!curl::AppendHeaders(headers, spec.headers) || !curl::AppendHeaders(headers, {"Expect:"})) {
    result.error = http_error::kOutOfHandles;
    return result;
  }

  Exchange x;
  x.spec = &spec;
  x.easy = h;
  // The default guard is replaced by one that enforces the caller's own policy.
  x.redirects = curl::RedirectGuard(spec.redirects);
  CURLcode rc = curl::ApplyCommonSetup(h, {.url = spec.url,
                                           .user_agent = spec.user_agent,
                                           .headers = headers.get(),
                                           .redirects = spec.redirects,
                                           .extra_ca_file = spec.extra_ca_file,
                                           .timeouts = {spec.connect_timeout, spec.stall_timeout}});
  // Each option runs only while every earlier one succeeded, so rc keeps the first failure.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &x);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &x);
  // Three body modes: a streamed upload of known size, a body from memory, or none for a plain GET
  // without a body.
  if (spec.source) {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &OnRead);
    set(CURLOPT_READDATA, &x);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(spec.source_size));
    set(CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
  } else if (spec.method != "GET" || !spec.body.empty()) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size()));
    set(CURLOPT_POSTFIELDS, spec.body.c_str());
  }
  if (spec.method != "GET" && spec.method != "POST") set(CURLOPT_CUSTOMREQUEST, spec.method.c_str());
  // With CURLOPT_UPLOAD libcurl sends PUT, so a streamed POST has its method named explicitly.
  if (spec.method == "POST" && spec.source) set(CURLOPT_CUSTOMREQUEST, "POST");
  if (rc != CURLE_OK) {
    result.error = curl::WinHttpErrorFor(rc);
    return result;
  }
  rc = curl_easy_perform(h);
  long code = 0;
  // Stays 0 when no response arrived at all.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (x.redirects.Refused()) {
    // A redirect we refused to follow (the chain would leave HTTPS): the caller sees the 3xx.
    code = x.head.Status();
  } else if (rc != CURLE_OK) {
    // An answer the server sent before dropping the rest of the body still counts (a server may
    // answer an upload early with an error and close).
    result.error = curl::WinHttpErrorFor(rc);
    // A server answering an upload with 413 and closing keeps 413 alongside the error; a source
    // that stopped or a head cut short gives status 0.
    if (x.source_stopped || !x.head.Complete()) code = 0;
  }
  result.status = code > 0 ? static_cast<std::uint32_t>(code) : 0;
  // Without a status, body and headers stay empty even if some bytes came.
  if (result.status != 0) {
    result.body = std::move(x.body);
    result.headers = std::move(x.lines);
  }
  return result;
}

}  // namespace platform
