#pragma once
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
};

[[nodiscard]] UploadResult RunUpload(const std::filesystem::path& file, const std::filesystem::path& token_folder,
                                     const UploadStatusFn& status, const UploadProgressFn& progress,
                                     UploadRetry retry = {});
