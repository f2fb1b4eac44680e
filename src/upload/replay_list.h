#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The rows of the upload window: the MP4 replays of the save folder, newest first.
struct ReplayFileEntry {
  std::filesystem::path path;
  std::string name;
  std::string dateLabel;      // local last-write time, "YYYY-MM-DD  HH:MM"
  std::string durationLabel;  // "M:SS" or "H:MM:SS"; empty until read from the file
  std::uint64_t size = 0;
};

// Every "*.mp4" file directly in `folder` (not folders, not hidden files), sorted by date label, newest first.
// Empty for an empty path or a folder that cannot be read. Durations are left empty: they are
// read from the files on worker threads.
[[nodiscard]] std::vector<ReplayFileEntry> BuildReplayFileList(const std::filesystem::path& folder);

// "900 MB" below 1 GiB (MiB, no decimals), else "1.5 GB" (GiB, one decimal).
[[nodiscard]] std::string FormatReplaySize(std::uint64_t bytes);
// "1:05" below an hour, "1:02:05" from an hour on; empty for 0.
[[nodiscard]] std::string FormatReplayDuration(std::int64_t seconds);
// A file's last-write time as the list shows it.
[[nodiscard]] std::string ReplayDateLabel(std::filesystem::file_time_type time);
