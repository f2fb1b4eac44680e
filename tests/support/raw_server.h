#pragma once
#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

// A plain TCP server on 127.0.0.1 that answers every connection with the same raw bytes and then
// closes it: for replies no HTTP library would send (a head cut in the middle, a bare status line).
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;

  [[nodiscard]] std::string Url(const std::string& path) const;
  [[nodiscard]] int Connections() const { return connections_; }

 private:
  void Serve();
  std::string reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace testing_support
