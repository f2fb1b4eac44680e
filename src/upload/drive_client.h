#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "upload/drive_http.h"
#include "upload/google_sign_in.h"

// The Drive API calls that publish a replay: the replay folder, a resumable upload session, the
// upload itself, public sharing and the share link. Upload thread only.

inline constexpr const char* kDriveFolderName = "QUORVEL Replays";
// What the answer to a finished upload names: the file id, and the size and MD5 it was stored with.
inline constexpr const char* kUploadAnswerFields = "id,size,md5Checksum";

// The replay folder's id: the cached one, else found, else created; empty on failure.
[[nodiscard]] std::string EnsureDriveFolder(const std::string& access_token, const UploadStatusFn& status);

// The session URL for uploading `file` (its name, `size` bytes) into the folder; empty on failure.
[[nodiscard]] std::string StartResumableUpload(const std::string& access_token, const std::filesystem::path& file,
                                               const std::string& folder_id, std::uint64_t size);

using UploadProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

struct UploadRetry {
  int attempts = 5;                             // resumes after the first try, before giving up
  std::chrono::milliseconds first_delay{1000};  // doubled for each further resume
};

// Streams the file to the session in 4 MiB reads. A send that breaks off or a 5xx answer asks the
// session how much it has ("bytes */size"); that answer or a 308 to a send names the range it
// holds, and the rest goes from there, up to `retry.attempts` times.
// The answer of the last request; status 0 for a local or network failure.
[[nodiscard]] DriveHttpResponse UploadFileToSession(const std::string& session_url, const std::filesystem::path& file,
                                                    std::uint64_t size, const UploadProgressFn& progress,
                                                    UploadRetry retry = {});

[[nodiscard]] bool ShareFilePublicly(const std::string& access_token, const std::string& file_id);
[[nodiscard]] std::string GetWebViewLink(const std::string& access_token, const std::string& file_id);
[[nodiscard]] std::string FallbackShareLink(const std::string& file_id);
