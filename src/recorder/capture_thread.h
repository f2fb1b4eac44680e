#pragma once
#include "recorder/recorder_settings.h"

// The one background thread of a recording: capture the monitor, convert, encode, hand packets
// to the replay buffer, and take save snapshots. Ends when RecordingActive is cleared or the
// capture breaks. The game-window source waits for the game's window and follows it when the
// game makes a new one; it takes no monitor indices.
void CaptureThread(int adapter_index, int output_index, CaptureSource source = CaptureSource::Monitor);
