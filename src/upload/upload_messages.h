#pragma once
#include <cstdint>
#include <string>

#include "app/messages.h"
#include "upload/upload_job.h"
#include "upload/video_probe.h"

// The upload window's own messages, posted by its worker threads to the main loop.
inline constexpr std::uint32_t WM_APP_UPLOAD_STATUS = WM_APP + 50;     // payload std::string
inline constexpr std::uint32_t WM_APP_UPLOAD_PROGRESS = WM_APP + 51;   // wparam percent, payload UploadSpeed
inline constexpr std::uint32_t WM_APP_UPLOAD_DONE = WM_APP + 52;       // payload UploadResult
inline constexpr std::uint32_t WM_APP_UPLOAD_THUMBNAIL = WM_APP + 53;  // wparam row, payload ThumbnailReady
// wparam the check it answers, payload UploadConnection
inline constexpr std::uint32_t WM_APP_UPLOAD_CONNECTION = WM_APP + 54;

struct UploadSpeed {
  double bytes_per_second = 0;
};

struct ThumbnailReady {
  std::uint64_t generation = 0;  // the list it belongs to; older lists' results are dropped
  VideoProbe probe;
};

// Whether tokens are stored, read off the main thread (the keyring may wait for the player).
struct UploadConnection {
  bool connected = false;
  bool folder_known = false;
};
