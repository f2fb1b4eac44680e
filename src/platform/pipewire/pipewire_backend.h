#pragma once
#include <cstdint>

#include "platform/pipewire_capture.h"

namespace platform {
struct Backends;
}

namespace platform::pipewire {

// Fills the PipeWire stream factory of `backends`.
void AddTo(Backends& backends);

[[nodiscard]] PipeWireCaptureOpen CreatePipeWireCapture(int remote_fd, std::uint32_t node_id, int first_frame_ms);

}  // namespace platform::pipewire
