#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "upload/drive_access.h"
#include "upload/drive_http.h"
#include "upload/google_sign_in.h"

// The Drive API calls that publish a replay: the replay folder, a resumable upload session, the
// upload itself, public sharing and the share link. Upload thread only.

inline constexpr const char* kDriveFolderName = "QUORVEL Replays";
// What the answer to a finished upload names: the file id, and the size and MD5 it was stored with.
inline constexpr const char* kUploadAnswerFields = "id,size,md5Checksum";

// What a call gives: the value asked for (a folder id, a session address), or empty with the
// answer that explains why.
struct DriveResult {
  std::string value;
  DriveHttpResponse answer;
};

// The replay folder's id: the cached one, else found, else created.
[[nodiscard]] DriveResult EnsureDriveFolder(DriveAccess& drive, const UploadStatusFn& status);

// The session address for uploading `file` (its name, `size` bytes) into the folder.
[[nodiscard]] DriveResult StartResumableUpload(DriveAccess& drive, const std::filesystem::path& file,
                                               const std::string& folder_id, std::uint64_t size);

using UploadProgressFn = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Streams the file to the session in 4 MiB reads. A send that breaks off, a 5xx or a rate limit
// asks the session how much it has ("bytes */size") after a backoff wait; that answer or a 308 to
// a send names the range it holds, and the rest goes from there. Every range the session confirms
// beyond the last one restarts the backoff. `resume`: a session from an earlier attempt, asked
// first what it holds.
// The answer of the last request; status 0 for a local or network failure. A 404 or 410 means
// the session is gone and a new one must start.
[[nodiscard]] DriveHttpResponse UploadFileToSession(const std::string& session_url, const std::filesystem::path& file,
                                                    std::uint64_t size, const UploadProgressFn& progress,
                                                    const RetryPolicy& retry = {}, bool resume = false);

[[nodiscard]] DriveHttpResponse ShareFilePublicly(DriveAccess& drive, const std::string& file_id);
[[nodiscard]] std::string GetWebViewLink(DriveAccess& drive, const std::string& file_id);
[[nodiscard]] std::string FallbackShareLink(const std::string& file_id);
// Moves nothing to the trash: the file is gone at once (a copy that must not be shared).
[[nodiscard]] DriveHttpResponse DeleteDriveFile(DriveAccess& drive, const std::string& file_id);
