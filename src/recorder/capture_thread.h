#pragma once

// The one background thread of a recording: capture the monitor, convert, encode, hand packets
// to the replay buffer, and take save snapshots. Ends when RecordingActive is cleared or the
// capture breaks.
void CaptureThread(int adapter_index, int output_index);
