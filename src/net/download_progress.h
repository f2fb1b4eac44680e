#pragma once
#include <cstdint>
#include <string>

// "1.4 MB", "312 KB", "1.00 GB": binary units. Below 1 KB the plain count ("320 B"), so a small
// file never reads "0 KB / 0 KB" as though nothing had arrived.
[[nodiscard]] std::string FormatByteSize(std::uint64_t bytes);

// Drives the main window's progress bar and status line from a download's callback. One per
// download; the callback hands it (bytes done, bytes total) after every block.
struct DownloadProgress {
  std::string label;       // first part of the status line, e.g. "Downloading HermesProxy update..."
  int percentScale = 100;  // progress-bar value that stands for 100 % of this download
  std::uint64_t lastTick = 0;
  std::uint64_t lastBytes = 0;
  std::uint64_t bytesPerSecond = 0;
  int lastPercent = -1;

  // Posts the bar value after every block; the text only when the whole percent changed (or once a
  // second when the total is unknown), so a fast download does not flood the main window.
  void Report(std::uint64_t done, std::uint64_t total);
};
