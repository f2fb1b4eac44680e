#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "session_env.h"

// A user session's media services for one test: a D-Bus session bus of its own with PipeWire and
// WirePlumber (which links a reader to the node it asks for) on it, in a runtime folder of its
// own. While it lives, DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR name it.
class PipeWireSession {
 public:
  PipeWireSession();
  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // Whether every program it takes exists here (the only reason a test may skip).
  [[nodiscard]] static bool Installed();
  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] const std::string& BusAddress() const { return bus_; }
  // PipeWire's socket.
  [[nodiscard]] std::filesystem::path Socket() const { return root_ / "run/pipewire-0"; }
  // What the services wrote, for a failure message.
  [[nodiscard]] std::string Log() const;

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::filesystem::path root_;
  std::string bus_;
  ScopedEnv env_;
};
