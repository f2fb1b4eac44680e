#pragma once
#include <cstdint>
#include <memory>

#include "platform/screen_capture.h"

namespace platform {

// The first picture of a PipeWire video stream told the size of what follows.
struct PipeWireCaptureOpen {
  std::unique_ptr<ScreenCapture> capture;
  int width = 0;
  int height = 0;
};

// Reads the video of PipeWire node `node_id`. `remote_fd` is a connection handed out by the
// screen-cast portal, owned by the capture from here on (closed with it, or at once on failure);
// -1 connects to the user's own PipeWire daemon. Waits up to `first_frame_ms` for the first
// picture, whose size the encoder needs; no capture when none came or PipeWire cannot be reached
// (the log says which). Each picture is kept as it arrives: shared-memory buffers are copied,
// DMA-BUF buffers are mapped for the copy. Grab reports the size of each picture; the stream never
// says AccessLost, and Reopen never succeeds (the node is not placed on a screen we know of).
[[nodiscard]] PipeWireCaptureOpen CreatePipeWireCapture(int remote_fd, std::uint32_t node_id, int first_frame_ms);

}  // namespace platform
