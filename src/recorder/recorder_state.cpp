/*
 * Keeps the recorder's single runtime object and reaches the platform loop for ticks and posts,
 * which give 0 or post nothing without a backend.
 */
#include "recorder/recorder_state.h"

#include "platform/platform.h"

RecorderRuntime& Runtime() {
  static RecorderRuntime runtime;
  return runtime;
}

std::uint64_t RecorderTick() { return platform::HasBackend() ? platform::Current().Loop().TickCount() : 0; }

void PostToMainWindow(std::uint32_t id, std::uint64_t wparam) {
  if (platform::HasBackend()) (void)platform::Current().Loop().Post(platform::MakeMessage(id, wparam));
}
