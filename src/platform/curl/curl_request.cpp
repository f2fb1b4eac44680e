#include "platform/curl/curl_request.h"

#include <algorithm>
#include <cstring>

namespace platform::curl {
namespace {

// Readers ask for 64 KiB blocks; holding a few lets libcurl keep reading without a pause per block.
constexpr std::size_t kHighWater = 256 * 1024;
constexpr std::size_t kLimitedBuffer = 16 * 1024;
// How long one wait for the sockets lasts: with a stop flag short enough that a pause holds within
// a fraction of a second even while a speed limit keeps the sockets quiet.
constexpr int kWaitMs = 1000;
constexpr int kStoppableWaitMs = 100;

}  // namespace

std::unique_ptr<CurlRequest> CurlRequest::Create(const HttpRequestSpec& spec, HttpTimeouts timeouts,
                                                 std::uint32_t* error) {
  EnsureGlobalInit();
  if (error) *error = 0;
  std::unique_ptr<CurlRequest> r(new CurlRequest());
  r->easy_.reset(curl_easy_init());
  r->multi_.reset(curl_multi_init());
  if (!r->easy_ || !r->multi_) {
    if (error) *error = http_error::kOutOfHandles;
    return nullptr;
  }
  r->timeouts_ = timeouts;
  if (const CURLcode rc = r->ApplyRequestOptions(spec, timeouts); rc != CURLE_OK) {
    if (error) *error = rc == CURLE_OUT_OF_MEMORY ? http_error::kOutOfHandles : WinHttpErrorFor(rc);
    return nullptr;
  }
  return r;
}

CURLcode CurlRequest::ApplyRequestOptions(const HttpRequestSpec& request, HttpTimeouts timeouts) {
  CURL* h = easy_.get();
  redirects_ = RedirectGuard(request.redirects);
  headers_.reset();
  if (!AppendHeaders(headers_, request.headers)) return CURLE_OUT_OF_MEMORY;

  CURLcode rc = ApplyCommonSetup(h, {.url = request.url,
                                     .user_agent = request.user_agent,
                                     .headers = headers_.get(),
                                     .redirects = request.redirects,
                                     .extra_ca_file = request.extra_ca_file,
                                     .timeouts = timeouts});
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  // Under a speed limit a large buffer arrives as one burst above it; small reads keep it even.
  set(CURLOPT_BUFFERSIZE, static_cast<long>(request.max_bytes_per_second != 0 ? kLimitedBuffer : kHighWater));
  set(CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(request.max_bytes_per_second));
  range_ = request.range_from != 0 ? std::to_string(request.range_from) + "-" : std::string();
  set(CURLOPT_RANGE, range_.empty() ? nullptr : range_.c_str());
  return rc;
}

bool CurlRequest::Reissue(const HttpRequestSpec& next) {
  if (!attached_ || failed_) return false;
  char probe = 0;
  if (!done_ && Read(std::span(&probe, 1)) != 0) return false;  // more body: not at its end
  if (!done_ || failed_ || Pending() != 0) return false;
  // Taken out of its multi handle the finished transfer leaves its connection in that handle's
  // cache, where the next transfer of the same easy handle finds it.
  curl_multi_remove_handle(multi_.get(), easy_.get());
  attached_ = false;
  response_ = HeaderBlock();
  pending_.clear();
  consumed_ = 0;
  wanted_ = 0;
  paused_ = body_started_ = done_ = false;
  status_ = 0;
  error_ = 0;
  if (ApplyRequestOptions(next, timeouts_) != CURLE_OK) {
    failed_ = true;
    return false;
  }
  return true;
}

CurlRequest::~CurlRequest() {
  if (attached_) curl_multi_remove_handle(multi_.get(), easy_.get());
}

std::size_t CurlRequest::OnBody(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* r = static_cast<CurlRequest*>(self);
  const std::size_t n = size * count;
  if (r->Pending() >= std::max(kHighWater, r->wanted_)) {
    r->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  try {
    if (r->consumed_ != 0 && r->consumed_ == r->pending_.size()) {
      r->pending_.clear();
      r->consumed_ = 0;
    }
    r->pending_.append(data, n);
  } catch (...) {
    return 0;  // out of memory: libcurl ends the transfer with a write error
  }
  r->body_started_ = true;
  return n;
}

std::size_t CurlRequest::OnHeader(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* r = static_cast<CurlRequest*>(self);
  const std::size_t n = size * count;
  try {
    const std::string_view line(data, n);
    r->response_.AddLine(line);
    // Refused: ends the transfer here; Finish hands the caller this 3xx.
    if (!r->redirects_.Allows(r->easy_.get(), line, r->response_)) return 0;
  } catch (...) {
    return 0;
  }
  return n;
}

void CurlRequest::Finish(CURLcode result) {
  done_ = true;
  long code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
  status_ = static_cast<std::uint32_t>(code);
  if (redirects_.Refused()) {
    // A redirect we refused to follow (the chain would leave HTTPS): the caller sees the 3xx.
    status_ = response_.Status();
    return;
  }
  if (result == CURLE_OK) return;
  if (result == CURLE_UNSUPPORTED_PROTOCOL && IsRedirect(code)) {
    // A redirect we refused to follow (HTTPS to HTTP): the caller sees the 3xx itself.
    return;
  }
  failed_ = true;
  error_ = WinHttpErrorFor(result);
}

void CurlRequest::Pump() {
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi_.get(), &running);
  if (mc != CURLM_OK) {
    Finish(CURLE_RECV_ERROR);
    return;
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
      Finish(msg->data.result);
      return;
    }
  }
  if (running == 0) {
    Finish(CURLE_OK);
    return;
  }
  if (Pending() >= std::max(kHighWater, wanted_) || paused_) return;
  curl_multi_poll(multi_.get(), nullptr, 0, stop_ ? kStoppableWaitMs : kWaitMs, nullptr);
}

bool CurlRequest::Send() {
  if (!attached_) {
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
      error_ = http_error::kOutOfHandles;
      return false;
    }
    attached_ = true;
  }
  while (!done_ && !body_started_) Pump();
  if (body_started_) {
    if (!done_) {
      long code = 0;
      curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
      status_ = static_cast<std::uint32_t>(code);
    }
    return true;
  }
  // libcurl may end a transfer that broke off inside the response head without an error, or
  // call it a plain connection failure; a connection that gave no complete head gave no response.
  // Failures before that (name, connect, TLS, time-out) keep their own error.
  if (!response_.Complete() || response_.Status() < 200) {  // an interim 1xx alone is no answer either
    if (!failed_ || error_ == http_error::kConnectionError) error_ = http_error::kInvalidServerResponse;
    failed_ = true;
    status_ = 0;
    return false;
  }
  if (!failed_) return true;
  // The transfer failed before any body byte. When a final response head had arrived the failure
  // belongs to the body (a connection cut right after the headers): the request itself succeeded.
  return status_ != 0 && !IsRedirect(status_) && response_.Status() == status_;
}

std::optional<std::string> CurlRequest::Header(std::string_view name) const { return response_.Find(name); }

std::size_t CurlRequest::Read(std::span<char> buffer) {
  wanted_ = buffer.size();
  while (Pending() < buffer.size() && !done_) {
    if (StopSeen()) {
      // Ended here for good: the caller asked for it, so the request is not reused either.
      done_ = failed_ = true;
      error_ = http_error::kOperationCancelled;
      pending_.clear();
      consumed_ = 0;
      return 0;
    }
    if (paused_) {
      paused_ = false;
      if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) {
        Finish(CURLE_RECV_ERROR);
        break;
      }
      continue;
    }
    Pump();
  }
  const std::size_t n = std::min(Pending(), buffer.size());
  if (n != 0) {
    std::memcpy(buffer.data(), pending_.data() + consumed_, n);
    consumed_ += n;
    if (consumed_ == pending_.size()) {
      pending_.clear();
      consumed_ = 0;
    } else if (consumed_ >= kHighWater) {
      pending_.erase(0, consumed_);
      consumed_ = 0;
    }
  }
  return n;
}

}  // namespace platform::curl
