#pragma once
#include <string>
#include <string_view>

#include "upload/drive_http.h"

// What an answer of the Drive API means for the upload: go on, sign in again, wait, or give up.
enum class DriveAnswerKind {
  kOk,            // 2xx, or 308 from an upload session
  kUnauthorized,  // 401: the access token is no longer good
  kStorageFull,   // 403 storageQuotaExceeded
  kRateLimited,   // 429, or 403 with a rate-limit reason: slow down and try again
  kDailyLimit,    // 403 dailyLimitExceeded: no use trying again today
  kNotFound,      // 404
  kGone,          // 410 (an upload session that expired)
  kServerBusy,    // 5xx
  kNoAnswer,      // status 0: the network or the file failed
  kRefused,       // any other refusal
};

// The first "reason" of Google's error answer ({"error":{"errors":[{"reason":...}]}}); empty
// when the body names none.
[[nodiscard]] std::string DriveErrorReason(std::string_view body);

[[nodiscard]] DriveAnswerKind ClassifyDriveAnswer(const DriveHttpResponse& answer);

// The answers Google asks clients to repeat after a growing wait.
[[nodiscard]] bool WorthRetrying(DriveAnswerKind kind);
