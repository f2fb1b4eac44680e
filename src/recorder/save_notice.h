#pragma once
#include <string>

#include "media/ffmpeg_api.h"
#include "recorder/replay_buffer.h"

// How much gameplay a save holds, for the notice that follows it.
struct SavedLength {
  double seconds = 0;         // the written file's duration
  bool whole_window = false;  // the buffer reached back the whole configured time
};

// Measures the file WriteReplayFile makes of `packets` with the live `minutes`: from the save's
// start packet to the end of the newest frame, in the encoder's `time_base`.
[[nodiscard]] SavedLength MeasureSavedLength(const ReplaySnapshot& packets, AVRational time_base, int minutes);

// "Last 2 minutes of gameplay saved to disk" when the buffer held the whole configured time;
// otherwise the length really written, in whole minutes when it is whole minutes, else in seconds:
// "Last 18 seconds of gameplay saved to disk", "Last 1 minute of gameplay saved to disk".
[[nodiscard]] std::string SaveNoticeText(const SavedLength& saved, int minutes);
