/*
 * Sends Drive API requests with the user's current access token. A 401 is answered with one
 * renewal and a resend. Answers worth retrying are sent again while the per-call Backoff allows.
 * Renew overwrites tokens_ in place, so every later call uses the new token, and it records the
 * outcome for LastRenewal.
 */
#include "upload/drive_access.h"

#include "base/log.h"
#include "upload/drive_error.h"

DriveAccess::DriveAccess(DriveTokens tokens, std::filesystem::path token_folder, RetryPolicy retry)
    : tokens_(std::move(tokens)), token_folder_(std::move(token_folder)), retry_(std::move(retry)) {}

bool DriveAccess::Renew() {
  // Without a folder or a refresh token no renewal is tried, and renewal_ keeps its earlier value.
  if (token_folder_.empty() || tokens_.refresh_token.empty()) return false;
  renewal_ = RefreshDriveToken(token_folder_, &tokens_);
  return *renewal_ == RefreshOutcome::kRefreshed;
}

void DriveAccess::RenewIfEndingWithin(std::chrono::seconds margin) {
  // Times are Unix seconds. With a 300 s margin, a token ending 1000 s from now is kept, while one
  // ending 200 s from now is renewed.
  if (UnixNow() + margin.count() < tokens_.expires_at) return;
  LogLine("DriveAccess: the access token ends within %llds; renewing it first", static_cast<long long>(margin.count()));
  // A renewal that fails leaves the old token, which may still be good for the next call.
  (void)Renew();
}

DriveHttpResponse DriveAccess::Request(const std::string& method, const std::string& url,
                                       const std::string& content_type, const std::string& body,
                                       const std::vector<std::string>& extra_headers) {
  // A fresh Backoff for each Request, so each call gets its own retry budget.
  Backoff backoff(retry_);
  bool renewed = false;
  for (;;) {
    auto answer = DriveHttpRequest(method, url, tokens_.access_token, content_type, body, extra_headers);
    const DriveAnswerKind kind = ClassifyDriveAnswer(answer);
    if (kind == DriveAnswerKind::kUnauthorized) {
      // rejected_ is set only when a 401 follows a renewal that succeeded. A renewal that fails
      // returns the first 401 without setting it.
      if (renewed) {
        LogLine("DriveAccess: %s refused a freshly renewed token", method.c_str());
        rejected_ = true;
        return answer;
      }
      LogLine("DriveAccess: %s answered 401; renewing the access token", method.c_str());
      renewed = true;
      if (!Renew()) return answer;
      continue;
    }
    if (!WorthRetrying(kind)) return answer;
    LogLine("DriveAccess: %s answered HTTP %d (%s); trying again after a wait", method.c_str(), answer.status,
            DriveErrorReason(answer.body).c_str());
    if (!backoff.WaitBeforeRetry()) return answer;
  }
}
