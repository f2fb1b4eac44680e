// What the upload does when Google refuses, is busy, or loses the session: each refusal with its
// own message or recovery, against the stand-in scripted to answer that way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "upload/drive_client.h"
#include "upload/drive_error.h"
#include "upload/upload_job.h"
#include "upload/upload_session_file.h"
#include "upload_fixture.h"

namespace {
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::SignedInFixture;
using testing_support::WritePatternFile;

using DriveRecoveryTest = SignedInFixture;

TEST_F(DriveRecoveryTest, EachRefusalGetsItsOwnMessageOrRecovery) {
  struct Case {
    const char* name;
    std::function<void(GoogleStandIn&)> script;
    int code;
    std::string message;  // empty: the upload succeeds
  };
  const Case cases[] = {
      {"401 on the folder search: renewed once, then found", [](GoogleStandIn& g) { g.ExpireAccessTokens(); }, 0, ""},
      {"401 that a renewed token gets too: sign in again",
       [](GoogleStandIn& g) { g.FailNext("POST /upload/drive/v3/files", 401, "authError", 2); }, 2, kSignInAgain},
      {"revoked access: sign in again",
       [](GoogleStandIn& g) {
         g.ExpireAccessTokens();
         g.RevokeGrants();
       },
       3, kSignInAgain},  // the folder was forgotten with the last account: its search meets the 401
      {"Drive full", [](GoogleStandIn& g) { g.FailNext("POST /upload/drive/v3/files", 403, "storageQuotaExceeded"); },
       2, kDriveFull},
      {"a user rate limit passes after waits",
       [](GoogleStandIn& g) { g.FailNext("POST /upload/drive/v3/files", 403, "userRateLimitExceeded", 3); }, 0, ""},
      {"429 on the data passes after waits",
       [](GoogleStandIn& g) { g.FailNext("PUT /upload/drive/v3/files", 429, "rateLimitExceeded", 3); }, 0, ""},
      {"a rate limit that outlasts the budget",
       [](GoogleStandIn& g) { g.FailNext("POST /upload/drive/v3/files", 429, "rateLimitExceeded", 1000); }, 2,
       kDriveBusy},
      {"the daily limit is not waited for",
       [](GoogleStandIn& g) { g.FailNext("POST /upload/drive/v3/files", 403, "dailyLimitExceeded"); }, 2, kDriveBusy},
      {"a 503 on the share is tried again", [](GoogleStandIn& g) { g.FailNext("POST /drive/v3/files/", 503); }, 0, ""},
      {"another refusal names its status",
       [](GoogleStandIn& g) { g.FailNext("POST /upload/drive/v3/files", 403, "insufficientPermissions"); }, 2,
       "Could not initiate upload session (HTTP 403)."},
  };
  const auto file = Root() / "replays" / "clip.mp4";
  WritePatternFile(file, 3000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::filesystem::exists(DataFolder() / kDriveTokenFileName)) {
      ASSERT_TRUE(SignIn());
    }
    google->ClearFailures();
    waits.clear();
    fast.budget = 20s;
    c.script(*google);
    const auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    if (c.message.empty()) {
      EXPECT_TRUE(google->Shared(google->LastFileId()));
      EXPECT_EQ(result.warning, "");
    }
    if (c.message == kSignInAgain) {
      // The next click starts with the browser sign-in.
      EXPECT_FALSE(std::filesystem::exists(DataFolder() / kDriveTokenFileName));
    }
  }
}

TEST_F(DriveRecoveryTest, ATokenThatEndsDuringTheUploadIsRenewedForTheShare) {
  const auto file = Root() / "replays" / "long.mp4";
  WritePatternFile(file, 5000);
  // Ended by the service while the bytes went out: the share's 401 renews it.
  auto expire = [&](std::uint64_t sent, std::uint64_t total) {
    if (sent == total) google->ExpireAccessTokens();
  };
  auto result = RunUpload(file, DataFolder(), nullptr, expire, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(result.warning, "");
  EXPECT_TRUE(google->Shared(google->LastFileId()));

  // Close to its end by the clock: renewed before the share asks at all.
  google->access_token_lifetime = 120;
  DriveTokens old = LoadDriveTokens(DataFolder());
  old.expires_at = UnixNow() - 1;
  SaveDriveTokens(DataFolder(), old);
  const auto before = google->Calls().size();
  result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  std::vector<std::string> calls = google->Calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(before));
  auto at = [&](const std::string& prefix) {
    for (std::size_t i = calls.size(); i-- > 0;) {
      if (calls[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_GT(at("POST /token"), at("PUT /upload/drive/v3/files"));
  EXPECT_LT(at("POST /token"), at("POST /drive/v3/files/"));
  EXPECT_EQ(LogText().find("answered 401"), LogText().rfind("answered 401"));  // only the first run's
}

TEST_F(DriveRecoveryTest, SeveralBreaksInOneUploadEachResumeAndTheWaitStartsOverAfterProgress) {
  constexpr std::uint64_t kSize = 6 * 1024 * 1024;
  const auto file = Root() / "replays" / "shaky.mp4";
  WritePatternFile(file, kSize);
  constexpr int kBreaks = 4;
  // Four data requests in a row are cut after 1 MiB each.
  google->break_next_upload_after = 1 << 20;
  google->breaks_to_repeat = kBreaks - 1;
  std::vector<std::string> statuses;
  auto status = [&](const std::string& text) { statuses.push_back(text); };
  const auto result = RunUpload(file, DataFolder(), status, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(google->UploadBreaks(), kBreaks);
  // Each wait is told in the status line, not spent behind a frozen percentage.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), RetryWaitText(1000ms)), kBreaks);  // "1 s" each
  EXPECT_EQ(ReadFile(*google->UploadedFile(google->LastFileId())), ReadFile(file));
  ASSERT_EQ(waits.size(), static_cast<std::size_t>(kBreaks));
  // Each break came after progress, so each wait is a first wait: half to all of one second.
  for (const auto w : waits) {
    EXPECT_GE(w, 500ms);
    EXPECT_LE(w, 1000ms);
  }
}

TEST_F(DriveRecoveryTest, WaitsGrowWithJitterAndEndWithTheBudgetWhileNothingMoves) {
  const auto file = Root() / "replays" / "stuck.mp4";
  WritePatternFile(file, 100);
  const std::string session = Session(file, 100);
  google->FailNext("PUT /upload/drive/v3/files", 503, "backendError", 1000);
  fast.budget = 100s;
  const auto answer = UploadFileToSession(session, file, 100, nullptr, fast);
  EXPECT_EQ(answer.status, 503);
  ASSERT_GE(waits.size(), 5u);
  std::chrono::milliseconds total{0};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const auto full = std::min<std::chrono::milliseconds>(1000ms * (1 << std::min<std::size_t>(i, 10)), 32000ms);
    EXPECT_GE(waits[i], full / 2) << i;
    EXPECT_LE(waits[i], full) << i;
    total += waits[i];
  }
  EXPECT_LE(total, 100s);
  EXPECT_GT(total + 32s, 100s);  // it stopped only when the next wait no longer fitted
}

TEST_F(DriveRecoveryTest, ALostSessionIsReplacedOnceByANewOne) {
  constexpr std::uint64_t kSize = 3 * 1024 * 1024;
  const auto file = Root() / "replays" / "lost.mp4";
  WritePatternFile(file, kSize);
  for (const int status : {404, 410}) {
    SCOPED_TRACE(status);
    const auto sessions = CallsTo("POST /upload/drive/v3/files");
    google->break_next_upload_after = 1 << 20;
    google->lose_session_on_break = status;
    const auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
    ASSERT_EQ(result.code, 0) << result.message;
    EXPECT_EQ(CallsTo("POST /upload/drive/v3/files"), sessions + 2);
    EXPECT_EQ(ReadFile(*google->UploadedFile(google->LastFileId())), ReadFile(file));
  }
  // A second session lost as well: the upload gives up with the status.
  const auto sessions = CallsTo("POST /upload/drive/v3/files");
  google->FailNext("PUT /upload/drive/v3/files", 404, "notFound", 2);
  const auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.message, "Upload failed (HTTP 404).");
  EXPECT_EQ(CallsTo("POST /upload/drive/v3/files"), sessions + 2);
  EXPECT_FALSE(std::filesystem::exists(DataFolder() / kUploadSessionFileName));
}

TEST_F(DriveRecoveryTest, AFailedAttemptLeavesTheSessionForTheNextOneToGoOnFrom) {
  constexpr std::uint64_t kSize = 5 * 1024 * 1024 + 3;
  constexpr std::int64_t kCut = 2 * 1024 * 1024 + 17;
  const auto file = Root() / "replays" / "again.mp4";
  WritePatternFile(file, kSize);
  google->break_next_upload_after = kCut;
  fast.budget = 0ms;  // no patience: the first break ends the attempt
  auto result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.message, kUploadInterrupted);
  const auto record = DataFolder() / kUploadSessionFileName;
  ASSERT_TRUE(std::filesystem::exists(record));
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next click (or the launcher after a restart: the record is all it needs) asks the session
  // what it holds and sends only the rest.
  const auto sessions = CallsTo("POST /upload/drive/v3/files");
  std::uint64_t first_progress = 0;
  auto progress = [&](std::uint64_t sent, std::uint64_t) {
    if (first_progress == 0) first_progress = sent;
  };
  result = RunUpload(file, DataFolder(), nullptr, progress, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(CallsTo("POST /upload/drive/v3/files"), sessions);
  EXPECT_EQ(SeenHeader("/upload/drive/v3/files", "Content-Range"),
            "bytes " + std::to_string(kCut) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
  EXPECT_GT(first_progress, static_cast<std::uint64_t>(kCut));
  EXPECT_EQ(ReadFile(*google->UploadedFile(google->LastFileId())), ReadFile(file));
  EXPECT_FALSE(std::filesystem::exists(record));

  // A record of another version of the file is not continued: a replay saved again under the
  // same name and size is another video.
  google->break_next_upload_after = kCut;
  EXPECT_EQ(RunUpload(file, DataFolder(), nullptr, nullptr, fast).code, 2);
  WritePatternFile(file, kSize);
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1s);
  EXPECT_EQ(SavedUploadSession(DataFolder(), file, kSize), "");
  fast.budget = 20s;
  result = RunUpload(file, DataFolder(), nullptr, nullptr, fast);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_EQ(CallsTo("POST /upload/drive/v3/files"), sessions + 2);

  // "Disconnect" drops a waiting session with the account.
  google->break_next_upload_after = kCut;
  fast.budget = 0ms;
  EXPECT_EQ(RunUpload(file, DataFolder(), nullptr, nullptr, fast).code, 2);
  ASSERT_TRUE(std::filesystem::exists(record));
  (void)ForgetDriveConnection(DataFolder());
  EXPECT_FALSE(std::filesystem::exists(record));
}

TEST(DriveErrorTest, AnswersAreReadByStatusAndGooglesReason) {
  auto body = [](const char* reason) {
    return std::string(R"({"error":{"code":403,"errors":[{"domain":"usageLimits","reason":")") + reason +
           R"(","message":"m"}],"message":"m"}})";
  };
  struct Case {
    int status;
    std::string body;
    DriveAnswerKind kind;
  };
  const Case cases[] = {
      {0, "", DriveAnswerKind::kNoAnswer},
      {200, "{}", DriveAnswerKind::kOk},
      {308, "", DriveAnswerKind::kOk},
      {401, body("authError"), DriveAnswerKind::kUnauthorized},
      {403, body("storageQuotaExceeded"), DriveAnswerKind::kStorageFull},
      {403, body("userRateLimitExceeded"), DriveAnswerKind::kRateLimited},
      {403, body("rateLimitExceeded"), DriveAnswerKind::kRateLimited},
      {403, body("dailyLimitExceeded"), DriveAnswerKind::kDailyLimit},
      {403, body("insufficientFilePermissions"), DriveAnswerKind::kRefused},
      {403, "not json", DriveAnswerKind::kRefused},
      {403, R"({"error":{"errors":"storageQuotaExceeded"}})", DriveAnswerKind::kRefused},
      {404, "", DriveAnswerKind::kNotFound},
      {410, "", DriveAnswerKind::kGone},
      {429, "", DriveAnswerKind::kRateLimited},
      {500, "", DriveAnswerKind::kServerBusy},
      {503, "", DriveAnswerKind::kServerBusy},
      {400, body("badRequest"), DriveAnswerKind::kRefused},
  };
  for (const auto& c : cases) {
    DriveHttpResponse answer;
    answer.status = c.status;
    answer.body = c.body;
    EXPECT_EQ(ClassifyDriveAnswer(answer), c.kind) << c.status << " " << c.body;
  }
}

}  // namespace
