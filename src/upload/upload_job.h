#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "upload/drive_client.h"
#include "upload/google_sign_in.h"

// One upload from start to share link, as the upload thread runs it.
struct UploadResult {
  int code = 0;  // 0 success, 1 sign-in failed, 2 session or transfer failed, 3 file, folder or file id
  std::string link;
  std::string message;
  std::string warning;  // a success with something the user must still hear about
};

inline constexpr const char* kRefreshUnreachable =
    "Could not reach Google to renew the sign-in. Check your connection and try again.";
inline constexpr const char* kCopyDiffers =
    "Upload failed: the copy on Google Drive does not match the video file. Try again.";
inline constexpr const char* kShareFailed =
    "The video was uploaded, but it could not be shared: the link opens only for your Google account.";
inline constexpr const char* kDriveFull =
    "Your Google Drive is full, so the video could not be uploaded. Free up space in your Google Drive (or get "
    "more storage from Google), then click Upload again.";
inline constexpr const char* kDriveBusy =
    "Google Drive is receiving too many requests from this account right now. Wait a few minutes, then click Upload "
    "again.";
inline constexpr const char* kSignInAgain =
    "Google no longer accepts this launcher's access to your Drive (it was removed, or it expired). Click Upload to "
    "sign in to Google again.";
inline constexpr const char* kUploadInterrupted =
    "The upload was interrupted and Google Drive could not be reached for several minutes. Check your connection, "
    "then click Upload again: it goes on from where it stopped.";
inline constexpr const char* kFolderFailed = "Could not create 'QUORVEL Replays' folder in Google Drive.";
inline constexpr const char* kSessionFailed = "Could not initiate upload session. Check your connection.";

// The status line during a wait before the next try.
[[nodiscard]] std::string RetryWaitText(std::chrono::milliseconds wait);

// Why the service's answer to the finished upload (its "size" and "md5Checksum") does not match
// the `sent` bytes of `file` as it is now; empty when it does.
[[nodiscard]] std::string StoredCopyDiffers(const std::string& answer, const std::filesystem::path& file,
                                            std::uint64_t sent);

[[nodiscard]] UploadResult RunUpload(const std::filesystem::path& file, const std::filesystem::path& token_folder,
                                     const UploadStatusFn& status, const UploadProgressFn& progress,
                                     const RetryPolicy& retry = {});
