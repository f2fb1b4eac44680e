/*
 * Lists the MP4 replays of a folder and formats their size, duration and date for the upload
 * window's rows. BuildReplayFileList walks the folder once, keeping visible regular files whose
 * extension is .mp4 in any letter case, and sorts them by date label, newest first; durations stay
 * empty for other code to fill.
 */
#include "upload/replay_list.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

std::string FormatReplaySize(std::uint64_t bytes) {
  char text[32];
  // Example: 1,500,000,000 bytes is at least 2^30, so it prints 1500000000 / 1073741824 as "1.4
  // GB"; 943,718,400 bytes prints "900 MB".
  if (bytes < (1ull << 30)) {
    std::snprintf(text, sizeof(text), "%.0f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  } else {
    std::snprintf(text, sizeof(text), "%.1f GB", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
  }
  return text;
}

std::string FormatReplayDuration(std::int64_t seconds) {
  if (seconds <= 0) return {};
  char text[32];
  if (seconds >= 3600) {
    // Example: 3725 s gives "1:02:05", while 65 s takes the other branch and gives "1:05".
    std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string ReplayDateLabel(std::filesystem::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const std::time_t t = std::chrono::system_clock::to_time_t(system);
  std::tm local{};
  localtime_r(&t, &local);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d  %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return text;
}

std::vector<ReplayFileEntry> BuildReplayFileList(const std::filesystem::path& folder) {
  std::vector<ReplayFileEntry> list;
  if (folder.empty()) return list;
  std::error_code ec;
  // A folder that fails to open or to advance ends the loop with what was gathered so far; nothing
  // is thrown.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& item = *it;
    std::error_code item_ec;
    std::string ext = item.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // Hidden files are skipped: a replay still being saved lives under a hidden working name.
    const std::string name = item.path().filename().string();
    if (!item.is_regular_file(item_ec) || ext != ".mp4" || name.front() == '.') continue;
    ReplayFileEntry entry;
    entry.path = item.path();
    entry.name = item.path().filename().string();
    entry.size = item.file_size(item_ec);
    entry.dateLabel = ReplayDateLabel(item.last_write_time(item_ec));
    list.push_back(std::move(entry));
  }
  std::sort(list.begin(), list.end(), [](const ReplayFileEntry& a, const ReplayFileEntry& b) {
    // The zero-padded label compares as text in time order; files within the same minute fall back
    // to their names, descending.
    return a.dateLabel != b.dateLabel ? a.dateLabel > b.dateLabel : a.name > b.name;
  });
  return list;
}
