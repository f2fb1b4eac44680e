#pragma once
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_certificates.h"

namespace testing_support {

// What the server saw of one request.
struct SeenRequest {
  std::string path;  // with query
  httplib::Headers headers;
  int remote_port = 0;  // the same for requests over one connection
  [[nodiscard]] std::string Header(const std::string& name) const;
};

// An in-process HTTP server on 127.0.0.1 with a free port: HTTPS with a CA made for it (CaFile)
// or plain HTTP. Add handlers on Raw() or with the helpers below, then Start.
class TestHttpServer {
 public:
  explicit TestHttpServer(bool secure = true);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  [[nodiscard]] bool Start();
  void Stop();
  [[nodiscard]] httplib::Server& Raw() { return *server_; }
  // Sockets as a web server sets them: up to `requests` requests on one connection (the default is
  // one, so a stopping server never waits for an idle connection; here an idle one is closed after
  // a second), and small writes sent at once (TCP_NODELAY, as nginx does) instead of waiting for
  // the peer's delayed acknowledgement, which costs 40 ms at the start of every reply.
  void ServeLikeAWebServer(std::size_t requests);
  [[nodiscard]] std::string BaseUrl() const;
  [[nodiscard]] std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }
  [[nodiscard]] std::filesystem::path CaFile() const { return certs_ ? certs_->ca_file : std::filesystem::path(); }
  [[nodiscard]] std::vector<SeenRequest> Requests() const;
  // Called with every request before it is routed, on the server's thread.
  void OnRequest(std::function<void(const httplib::Request&)> observer) {
    std::lock_guard lock(lock_);
    observer_ = std::move(observer);
  }
  // Set while the server stops, so stalled handlers give up.
  [[nodiscard]] const std::atomic<bool>& Stopping() const { return stopping_; }

 private:
  std::filesystem::path folder_;
  std::optional<TestCertificates> certs_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::vector<SeenRequest> seen_;
  std::function<void(const httplib::Request&)> observer_;
};

// Byte `offset` of the endless test pattern every generated body is cut from.
[[nodiscard]] char PatternByte(std::uint64_t offset);
[[nodiscard]] std::string PatternBytes(std::uint64_t offset, std::size_t count);

enum class RangeMode {
  kHonour,         // as a real server: see PickReplyRange
  kIgnore,         // always 200 with the whole body
  kWrongStart,     // 206 whose Content-Range starts at 0 whatever was asked (a broken server)
  kShortEnd,       // 206 from the asked-for start that stops one byte before the end
  kAlwaysPartial,  // 206 from byte 1000 to the end, even when no range was asked for (a broken cache)
};

enum class BodyFraming {
  kLength,   // Content-Length
  kChunked,  // chunked transfer encoding
  kClose,    // neither: the body ends when the connection closes
};

struct GeneratedBody {
  std::uint64_t size = 0;
  RangeMode ranges = RangeMode::kHonour;
  BodyFraming framing = BodyFraming::kLength;
  std::optional<std::uint64_t> cut_after;  // bytes of this reply sent before the connection drops
  bool stall = false;                      // after the bytes of cut_after, hold the connection silently
};

// Serves the pattern through a content provider (never held in memory as a whole), with the
// Range handling set explicitly so the library's own range rules never apply.
void ServeGenerated(TestHttpServer& server, const std::string& path, GeneratedBody body);

}  // namespace testing_support
