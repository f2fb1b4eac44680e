#include "upload/upload_job.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/crypto.h"
#include "upload/drive_text.h"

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

UploadResult RunUpload(const std::filesystem::path& file, const std::filesystem::path& token_folder,
                       const UploadStatusFn& status, const UploadProgressFn& progress, UploadRetry retry) {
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

  report("Checking Google Drive folder...");
  const std::string folder = EnsureDriveFolder(tokens.access_token, status);
  if (folder.empty()) return {3, "", "Could not create 'QUORVEL Replays' folder in Google Drive."};
  SaveDriveTokens(token_folder, tokens);

  report("Starting upload...");
  const std::string session = StartResumableUpload(tokens.access_token, file, folder, size);
  if (session.empty()) return {2, "", "Could not initiate upload session. Check your connection."};

  report("Uploading...");
  const auto answer = UploadFileToSession(session, file, size, progress, retry);
  if (answer.status != 200 && answer.status != 201) {
    return {2, "", "Upload failed (HTTP " + std::to_string(answer.status) + ")."};
  }
  const std::string id = JsonStringField(answer.body, "id");
  if (id.empty()) return {3, "", "Upload succeeded but could not get file ID."};
  // A replay that changed while it was sent, or bytes lost on the way, would give a link to a
  // video that does not play: only a copy equal to the file on disk counts as uploaded.
  if (const std::string why = StoredCopyDiffers(answer.body, file, size); !why.empty()) {
    LogLine("UploadThread: the stored copy differs from the file (%s)", why.c_str());
    return {2, "", kCopyDiffers};
  }

  report("Setting share permissions...");
  UploadResult done{0, "", ""};
  if (!ShareFilePublicly(tokens.access_token, id)) {
    LogLine("UploadThread: sharing the file failed");
    done.warning = kShareFailed;
  }
  done.link = GetWebViewLink(tokens.access_token, id);
  if (done.link.empty()) done.link = FallbackShareLink(id);
  return done;
}
