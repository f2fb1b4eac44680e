#pragma once
#include <memory>
#include <string>

#include "platform/curl/curl_handles.h"
#include "platform/curl/curl_setup.h"
#include "platform/curl/header_block.h"
#include "platform/http.h"

namespace platform::curl {

// One GET on its own easy handle, driven through a private multi handle so the caller can pull
// the body block by block. libcurl hands the body out in pieces of up to 16 KiB; they are gathered
// here and the transfer is paused while a full block waits, so memory stays at about one block.
class CurlRequest final : public HttpRequest {
 public:
  [[nodiscard]] static std::unique_ptr<CurlRequest> Create(const HttpRequestSpec& spec, HttpTimeouts timeouts,
                                                           std::uint32_t* error);
  ~CurlRequest() override;

  bool Send() override;
  std::uint32_t Status() const override { return status_; }
  std::optional<std::string> Header(std::string_view name) const override;
  std::size_t Read(std::span<char> buffer) override;
  std::uint32_t Error() const override { return error_; }
  bool Reissue(const HttpRequestSpec& next) override;
  void StopWhen(const std::atomic<bool>* flag) override { stop_ = flag; }

 private:
  CurlRequest() = default;
  // The options that differ from one request to the next on the same handle.
  [[nodiscard]] CURLcode ApplyRequestOptions(const HttpRequestSpec& request, HttpTimeouts timeouts);
  // One round of the multi handle: moves whatever the sockets have, then waits a little if that
  // was nothing. Sets done_ when the transfer has ended.
  void Pump();
  void Finish(CURLcode result);
  [[nodiscard]] std::size_t Pending() const { return pending_.size() - consumed_; }
  [[nodiscard]] bool StopSeen() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) noexcept;

  Easy easy_;
  Multi multi_;
  Slist headers_;
  std::string range_;
  HeaderBlock response_;
  std::string pending_;
  std::size_t consumed_ = 0;
  std::size_t wanted_ = 0;  // size of the caller's current read
  bool attached_ = false;
  bool paused_ = false;
  bool body_started_ = false;
  bool done_ = false;
  bool failed_ = false;  // the transfer ended with an error
  RedirectGuard redirects_{RedirectPolicy::kNoHttpsToHttp};
  HttpTimeouts timeouts_;
  std::uint32_t status_ = 0;
  std::uint32_t error_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace platform::curl
