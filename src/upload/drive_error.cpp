/*
 * Turns a Drive API answer into one of a few kinds the upload acts on, reading the JSON error
 * reason only where a 403 must be told apart; WorthRetrying then picks the kinds that are worth
 * repeating after a wait.
 */
#include "upload/drive_error.h"

#include <nlohmann/json.hpp>

std::string DriveErrorReason(std::string_view body) {
  // Parsing without exceptions gives a discarded value for bad text, which fails the object test,
  // so an empty or malformed body gives an empty reason.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (!json.is_object()) return {};
  const auto error = json.find("error");
  if (error == json.end() || !error->is_object()) return {};
  const auto errors = error->find("errors");
  if (errors == error->end() || !errors->is_array() || errors->empty() || !(*errors)[0].is_object()) return {};
  const auto reason = (*errors)[0].find("reason");
  return reason != (*errors)[0].end() && reason->is_string() ? reason->get<std::string>() : std::string();
}

DriveAnswerKind ClassifyDriveAnswer(const DriveHttpResponse& answer) {
  const std::int32_t status = answer.status;
  if (status == 0) return DriveAnswerKind::kNoAnswer;
  if ((status >= 200 && status < 300) || status == 308) return DriveAnswerKind::kOk;
  if (status == 401) return DriveAnswerKind::kUnauthorized;
  if (status == 404) return DriveAnswerKind::kNotFound;
  if (status == 410) return DriveAnswerKind::kGone;
  if (status == 429) return DriveAnswerKind::kRateLimited;
  if (status >= 500) return DriveAnswerKind::kServerBusy;
  if (status == 403) {
    const std::string reason = DriveErrorReason(answer.body);
    if (reason == "storageQuotaExceeded") return DriveAnswerKind::kStorageFull;
    if (reason == "userRateLimitExceeded" || reason == "rateLimitExceeded" || reason == "sharingRateLimitExceeded") {
      return DriveAnswerKind::kRateLimited;
    }
    if (reason == "dailyLimitExceeded") return DriveAnswerKind::kDailyLimit;
  }
  // A 403 whose reason is missing or none of the above ends here, as do statuses not named, such
  // as 302 or 400.
  return DriveAnswerKind::kRefused;
}

bool WorthRetrying(DriveAnswerKind kind) {
  // Only these three kinds return true; storage full, daily limit, 401, 404 and 410 answers are
  // not repeated.
  return kind == DriveAnswerKind::kRateLimited || kind == DriveAnswerKind::kServerBusy ||
         kind == DriveAnswerKind::kNoAnswer;
}
