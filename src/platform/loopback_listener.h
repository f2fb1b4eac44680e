#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A one-purpose HTTP listener on 127.0.0.1 for a browser redirect (OAuth's loopback flow). Only
// the loopback address is bound, so nothing off this machine can reach it.
namespace platform {

struct ListenerReply {
  bool done = false;     // this request is the one waited for
  std::string response;  // the complete HTTP response sent back before closing
};

// Looks at one request head (request line and headers) and says how to answer it.
using ListenerHandler = std::function<ListenerReply(std::string_view request)>;

class LoopbackListener {
 public:
  // A listener on a port the system picks; nothing when the socket cannot be bound or listened on.
  [[nodiscard]] static std::unique_ptr<LoopbackListener> Create();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return port_; }

  // Serves requests until `handler` marks one done (its head is returned) or `timeout` has passed
  // (nothing). Several connections are read side by side, so a browser's idle speculative
  // connection cannot hold the real request back.
  [[nodiscard]] std::optional<std::string> Serve(const ListenerHandler& handler, std::chrono::milliseconds timeout);

 private:
  LoopbackListener() = default;
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace platform
