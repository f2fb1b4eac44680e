#include "recorder/save_notice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/text.h"

namespace {

// Frames reach the buffer with the jitter of the capture clock, so a buffer that trimmed its
// oldest frame can fall short of the window by a little more than one frame. Within a second of
// it, the buffer counts as full: the notice speaks in whole seconds anyway.
constexpr double kFullWindowSlackMs = 1000;

std::string LengthWords(int count, const char* unit) { return Format("%d %s%s", count, unit, count == 1 ? "" : "s"); }

}  // namespace

SavedLength MeasureSavedLength(const ReplaySnapshot& packets, AVRational time_base, int minutes) {
  SavedLength saved;
  if (packets.empty() || time_base.den == 0) return saved;
  const std::size_t start = SaveStartIndex(packets, minutes);
  // The writer gives a packet without a duration one tick, so the file ends one frame after the
  // latest timestamp it holds (reordered frames make that not always the last packet's).
  std::int64_t end = packets[start].pts;
  for (std::size_t i = start; i < packets.size(); ++i) {
    end = std::max(end, packets[i].pts + std::max<std::int64_t>(packets[i].duration, 1));
  }
  saved.seconds = static_cast<double>(end - packets[start].pts) * time_base.num / time_base.den;
  const double window_ms = static_cast<double>(minutes) * 60 * 1000;
  saved.whole_window = packets.back().wallMs - packets.front().wallMs + kFullWindowSlackMs >= window_ms;
  return saved;
}

std::string SaveNoticeText(const SavedLength& saved, int minutes) {
  std::string length;
  if (saved.whole_window) {
    length = LengthWords(minutes, "minute");
  } else {
    // Something was written, so never "0 seconds".
    const int seconds = std::max(1, static_cast<int>(std::lround(saved.seconds)));
    length = seconds % 60 == 0 ? LengthWords(seconds / 60, "minute") : LengthWords(seconds, "second");
  }
  return "Last " + length + " of gameplay saved to disk";
}
