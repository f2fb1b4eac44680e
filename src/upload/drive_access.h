#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "upload/drive_http.h"
#include "upload/drive_tokens.h"
#include "upload/upload_backoff.h"

// The signed-in user's way into the Drive API for one upload: each request carries the current
// access token; a 401 trades the refresh token for a new one once and sends again; a busy
// service, a rate limit or a broken connection is tried again within the retry budget.
// Upload thread only.
class DriveAccess {
 public:
  // `token_folder` empty: the token cannot be renewed (a 401 is final).
  DriveAccess(DriveTokens tokens, std::filesystem::path token_folder, RetryPolicy retry = {});

  [[nodiscard]] DriveHttpResponse Request(const std::string& method, const std::string& url,
                                          const std::string& content_type, const std::string& body,
                                          const std::vector<std::string>& extra_headers = {});

  // Renews the access token ahead of time when it ends within `margin`, so that the calls after
  // a long upload do not start with a refusal.
  void RenewIfEndingWithin(std::chrono::seconds margin);

  // How the last renewal went; unset while none was tried.
  [[nodiscard]] std::optional<RefreshOutcome> LastRenewal() const { return renewal_; }
  // True once a 401 outlived a renewal that succeeded: the account's grant no longer covers us.
  [[nodiscard]] bool Rejected() const { return rejected_; }
  [[nodiscard]] const DriveTokens& Tokens() const { return tokens_; }
  [[nodiscard]] const RetryPolicy& Retry() const { return retry_; }

 private:
  bool Renew();

  DriveTokens tokens_;
  std::filesystem::path token_folder_;
  RetryPolicy retry_;
  std::optional<RefreshOutcome> renewal_;
  bool rejected_ = false;
};
