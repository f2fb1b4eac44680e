/*
 * Formats byte counts and turns a download's (done, total) callbacks into progress-bar values and
 * a throttled status line with a speed.
 */
#include "net/download_progress.h"

#include "app/status.h"
#include "base/text.h"
#include "platform/platform.h"

std::string FormatByteSize(std::uint64_t bytes) {
  // Checks GB first, then B, KB and MB, so each size falls into exactly one unit.
  if (bytes >= 1073741824ULL) return Format("%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  if (bytes < 1024ULL) return Format("%llu B", static_cast<unsigned long long>(bytes));
  if (bytes < 1048576ULL) return Format("%.0f KB", static_cast<double>(bytes) / 1024.0);
  return Format("%.1f MB", static_cast<double>(bytes) / 1048576.0);
}

void DownloadProgress::Report(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t now = platform::Current().Loop().TickCount();
  // The first call opens the speed window, so the speed stays 0 until a second has passed.
  if (lastTick == 0) {
    lastTick = now;
    lastBytes = done;
  }
  const std::uint64_t elapsed = now - lastTick;
  if (elapsed >= 1000) {
    // Bytes over the window, scaled to a second. 3 MB in 1500 ms gives 2 MB/s, and a count that
    // went backwards gives 0.
    bytesPerSecond = (done > lastBytes ? done - lastBytes : 0) * 1000 / elapsed;
    lastBytes = done;
    lastTick = now;
  }

  int percent = 0;
  if (total != 0) {
    // The bar value is scaled to percentScale: half done with a scale of 50 posts 25.
    PostProgress(static_cast<int>(static_cast<std::uint64_t>(percentScale) * done / total));
    percent = static_cast<int>(done * 100 / total);
    // The final call always posts its text, even when the percent did not change.
    if (percent == lastPercent && done != total) return;
  } else if (elapsed < 1000 && lastPercent != -1) {
    return;
  }
  lastPercent = percent;

  std::string text = label + "   ";
  if (total != 0) {
    text += Format("%d%%  ", percent) + FormatByteSize(done) + " / " + FormatByteSize(total);
  } else {
    text += FormatByteSize(done);
  }
  if (bytesPerSecond != 0) {
    text += "   -   ";
    text += bytesPerSecond < 1048576 ? Format("%.0f KB/s", static_cast<double>(bytesPerSecond) / 1024.0)
                                     : Format("%.1f MB/s", static_cast<double>(bytesPerSecond) / 1048576.0);
  }
  PostStatusText(std::move(text));
}
