#include "upload/upload_job.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/log.h"
#include "platform/crypto.h"
#include "upload/drive_error.h"
#include "upload/drive_text.h"
#include "upload/upload_session_file.h"

std::string StoredCopyDiffers(const std::string& answer, const std::filesystem::path& file, std::uint64_t sent) {
  const auto json = nlohmann::json::parse(answer, nullptr, false);
  if (!json.is_object()) return "the answer is no JSON object";
  // Drive writes its 64-bit numbers as strings.
  const auto size = json.find("size");
  const auto md5 = json.find("md5Checksum");
  if (size == json.end() || !(size->is_string() || size->is_number_unsigned()) || md5 == json.end() ||
      !md5->is_string()) {
    return "the answer names no size or MD5";
  }
  std::error_code ec;
  const auto now = std::filesystem::file_size(file, ec);
  if (ec) return "the file cannot be read any more";
  const std::string stored_size =
      size->is_string() ? size->get<std::string>() : std::to_string(size->get<std::uint64_t>());
  if (stored_size != std::to_string(sent) || now != sent) {
    return "stored " + stored_size + " bytes, sent " + std::to_string(sent) + ", the file has " + std::to_string(now);
  }
  const auto local = platform::FileMd5Hex(file);
  if (!local) return "the file cannot be read any more";
  if (*local != md5->get<std::string>()) return "MD5 " + md5->get<std::string>() + ", the file has " + *local;
  return {};
}

namespace {

// A token ending within this long is renewed before the calls that follow a long upload.
constexpr std::chrono::minutes kRenewAhead{5};

// What the player reads for a refusal: the causes Google names get their own words, the rest
// `otherwise`. Access that cannot be won back is dropped, so the next click signs in afresh.
std::string RefusalMessage(const DriveAccess& drive, const std::filesystem::path& token_folder,
                           const DriveHttpResponse& answer, const std::string& otherwise) {
  const DriveAnswerKind kind = ClassifyDriveAnswer(answer);
  if (kind == DriveAnswerKind::kUnauthorized) {
    const auto renewal = drive.LastRenewal();
    if (renewal == RefreshOutcome::kUnreachable) return kRefreshUnreachable;
    // A revoked grant already dropped the stored tokens; a refusal of fresh ones drops them now.
    if (renewal != RefreshOutcome::kRevoked) (void)ForgetDriveConnection(token_folder);
    return kSignInAgain;
  }
  if (kind == DriveAnswerKind::kStorageFull) return kDriveFull;
  if (kind == DriveAnswerKind::kRateLimited || kind == DriveAnswerKind::kDailyLimit) return kDriveBusy;
  return otherwise;
}

std::string HttpFailure(const char* what, const DriveHttpResponse& answer) {
  return std::string(what) + " (HTTP " + std::to_string(answer.status) + ").";
}

}  // namespace

std::string RetryWaitText(std::chrono::milliseconds wait) {
  const auto seconds = std::max<std::int64_t>(1, (wait.count() + 999) / 1000);
  return "Google Drive did not take the upload; trying again in " + std::to_string(seconds) + " s...";
}

namespace {

struct Started {
  int code = 0;  // as UploadResult's
  DriveResult session;
};

// A new session in the replay folder. A 404 means the folder we remembered is gone (the player
// deleted it): it is found or made again once, its id saved, and the session asked for again.
Started StartSession(DriveAccess& drive, const std::filesystem::path& file, std::uint64_t size,
                     const std::filesystem::path& token_folder, const UploadStatusFn& status) {
  for (int attempt = 0;; ++attempt) {
    if (status) status("Checking Google Drive folder...");
    auto folder = EnsureDriveFolder(drive, status);
    if (folder.value.empty()) return {3, std::move(folder)};
    SaveDriveTokens(token_folder, drive.Tokens());
    if (status) status("Starting upload...");
    auto session = StartResumableUpload(drive, file, folder.value, size);
    if (!session.value.empty() || session.answer.status != 404 || attempt > 0) return {2, std::move(session)};
    LogLine("UploadThread: the replay folder %s is gone; looking for it again", folder.value.c_str());
    SetCachedDriveFolderId("");
  }
}

}  // namespace

UploadResult RunUpload(const std::filesystem::path& file, const std::filesystem::path& token_folder,
                       const UploadStatusFn& status, const UploadProgressFn& progress, const RetryPolicy& retry) {
  auto report = [&status](const char* text) {
    if (status) status(text);
  };
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return {3, "", "Cannot access the selected file."};

  DriveTokens tokens = LoadDriveTokens(token_folder);
  bool usable = false;
  if (!tokens.access_token.empty()) {
    if (UnixNow() < tokens.expires_at) {
      usable = true;
    } else {
      report("Refreshing Google Drive token...");
      const RefreshOutcome refreshed = RefreshDriveToken(token_folder, &tokens);
      // A browser sign-in cannot help when the network is down; say what failed instead.
      if (refreshed == RefreshOutcome::kUnreachable) return {1, "", kRefreshUnreachable};
      usable = refreshed == RefreshOutcome::kRefreshed;
    }
  }
  if (!usable && !GoogleSignIn(token_folder, &tokens, status)) return {1, "", "Google sign-in failed or timed out."};
  // A wait of minutes must not look like a frozen upload.
  RetryPolicy patient = retry;
  patient.announce = [&status](std::chrono::milliseconds wait) {
    if (status) status(RetryWaitText(wait));
  };
  DriveAccess drive(tokens, token_folder, patient);

  // A session an earlier attempt left is asked first; Google keeps one for about a week.
  std::string session = SavedUploadSession(token_folder, file, size);
  bool saved = !session.empty();
  if (saved) {
    // The folder link of the window needs the folder id even when no session is started.
    (void)EnsureDriveFolder(drive, nullptr);
    LogLine("UploadThread: going on with the upload session of an earlier attempt");
  }
  bool renewed = false;
  DriveHttpResponse answer;
  for (;;) {
    if (session.empty()) {
      auto started = StartSession(drive, file, size, token_folder, status);
      if (started.session.value.empty()) {
        const auto& why = started.session.answer;
        const auto kind = ClassifyDriveAnswer(why);
        const std::string otherwise = started.code == 3     ? std::string(kFolderFailed)
                                      : WorthRetrying(kind) ? std::string(kSessionFailed)
                                                            : HttpFailure("Could not initiate upload session", why);
        return {started.code, "", RefusalMessage(drive, token_folder, why, otherwise)};
      }
      session = started.session.value;
      SaveUploadSession(token_folder, file, size, session);
    }
    report("Uploading...");
    answer = UploadFileToSession(session, file, size, progress, patient, saved);
    const auto kind = ClassifyDriveAnswer(answer);
    if (kind != DriveAnswerKind::kNotFound && kind != DriveAnswerKind::kGone) break;
    // The session expired or the service dropped it: a new one, once (an earlier attempt's
    // session does not count; it may simply be older than a week).
    if (!saved && renewed) break;
    LogLine("UploadThread: the upload session is gone (HTTP %d); starting a new one", answer.status);
    renewed = renewed || !saved;
    saved = false;
    session.clear();
    ForgetUploadSession(token_folder);
  }
  if (answer.status != 200 && answer.status != 201) {
    const auto kind = ClassifyDriveAnswer(answer);
    // A break the budget could not outlast keeps the session for the next click.
    if (kind == DriveAnswerKind::kNoAnswer || kind == DriveAnswerKind::kServerBusy) {
      return {2, "", kUploadInterrupted};
    }
    // A refused or lost session is of no use to the next click; a rate limit passes.
    if (kind == DriveAnswerKind::kRefused || kind == DriveAnswerKind::kNotFound || kind == DriveAnswerKind::kGone) {
      ForgetUploadSession(token_folder);
    }
    return {2, "", RefusalMessage(drive, token_folder, answer, HttpFailure("Upload failed", answer))};
  }
  ForgetUploadSession(token_folder);
  const std::string id = JsonStringField(answer.body, "id");
  if (id.empty()) return {3, "", "Upload succeeded but could not get file ID."};
  // A replay that changed while it was sent, or bytes lost on the way, would give a link to a
  // video that does not play: only a copy equal to the file on disk counts as uploaded, and
  // another copy is not left to fill the player's Drive.
  if (const std::string why = StoredCopyDiffers(answer.body, file, size); !why.empty()) {
    LogLine("UploadThread: the stored copy differs from the file (%s); deleting it", why.c_str());
    drive.RenewIfEndingWithin(kRenewAhead);
    const auto deleted = DeleteDriveFile(drive, id);
    if (deleted.status != 204 && deleted.status != 200) {
      LogLine("UploadThread: the copy %s could not be deleted (HTTP %d)", id.c_str(), deleted.status);
    }
    return {2, "", kCopyDiffers};
  }

  report("Setting share permissions...");
  // An upload of an hour can outlast the token it started with.
  drive.RenewIfEndingWithin(kRenewAhead);
  UploadResult done{0, "", ""};
  if (const auto shared = ShareFilePublicly(drive, id); shared.status != 200 && shared.status != 201) {
    LogLine("UploadThread: sharing the file failed (HTTP %d)", shared.status);
    done.warning = kShareFailed;
  }
  done.link = GetWebViewLink(drive, id);
  if (done.link.empty()) done.link = FallbackShareLink(id);
  return done;
}
