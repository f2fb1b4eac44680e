#include "upload/upload_job.h"

#include "base/log.h"
#include "upload/drive_text.h"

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
      usable = RefreshDriveToken(token_folder, &tokens);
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

  report("Setting share permissions...");
  if (!ShareFilePublicly(tokens.access_token, id)) LogLine("UploadThread: sharing the file failed; link kept");
  std::string link = GetWebViewLink(tokens.access_token, id);
  if (link.empty()) link = FallbackShareLink(id);
  return {0, link, ""};
}
