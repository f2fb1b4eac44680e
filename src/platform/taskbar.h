#pragma once

namespace platform {

// The taskbar button's progress and overlay. Desktops without such a thing keep the calls as no-ops.
class Taskbar {
 public:
  enum class State { None, Normal, Error };
  virtual ~Taskbar() = default;
  virtual void SetProgress(State state, int percent) = 0;
  virtual void SetRecordingOverlay(bool on) = 0;
};

}  // namespace platform
