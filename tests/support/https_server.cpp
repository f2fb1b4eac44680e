/*
 * Runs a loopback test server on cpp-httplib, plain or TLS with generated certificates. A
 * pre-routing hook records every request under lock_, since handlers run on the listen thread.
 * Start binds a free port and runs listen on a thread; Stop stops and joins it. ServeGenerated
 * adds routes whose bodies come from a repeating pseudo-random pattern, so clients can check any
 * byte with PatternByte or PatternBytes. Per body it chooses range handling, framing, truncation
 * or stalling, to act as a correct or a misbehaving server. stopping_ is shared with stalled
 * replies so that Stop can release them.
 */
#include "support/https_server.h"

#include <array>
#include <chrono>

#include "support/app_fixture.h"
#include "support/file_route.h"

namespace testing_support {
namespace {

// A fixed random table with a prime period: bodies do not repeat at any power-of-two block size,
// so a block written at the wrong offset shows.
constexpr std::size_t kPeriod = 65521;

// The table holds the period twice, so any run of up to kPeriod bytes starting inside the first
// copy reads contiguously; each entry is the top byte of a xorshift32 step.
const std::array<char, 2 * kPeriod>& PatternTable() {
  static const auto table = [] {
    std::array<char, 2 * kPeriod> t{};
    std::uint32_t x = 2463534242U;
    for (std::size_t i = 0; i < kPeriod; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      t[i] = t[i + kPeriod] = static_cast<char>(x >> 24);
    }
    return t;
  }();
  return table;
}

// Writes body bytes [from, to) in blocks; false when the client went away.
bool WritePattern(httplib::DataSink& sink, std::uint64_t from, std::uint64_t to) {
  const auto& table = PatternTable();
  while (from < to) {
    const std::size_t start = static_cast<std::size_t>(from % kPeriod);
    // n is capped at kPeriod so start + n never passes 2 * kPeriod; for example, from = 65000 and
    // to = 200000 first write table indices 65000 to 130520.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kPeriod));
    if (!sink.write(table.data() + start, n)) return false;
    from += n;
  }
  return true;
}

}  // namespace

// Matches WritePattern byte for byte at the same absolute offset.
char PatternByte(std::uint64_t offset) { return PatternTable()[offset % kPeriod]; }

std::string PatternBytes(std::uint64_t offset, std::size_t count) {
  std::string out;
  out.reserve(count);
  // Builds byte by byte, so any count works regardless of the period.
  for (std::size_t i = 0; i < count; ++i) out += PatternByte(offset + i);
  return out;
}

std::string SeenRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  // Returns the first value stored under that name, or an empty string when absent.
  return it == headers.end() ? std::string() : it->second;
}

void TestHttpServer::ServeLikeAWebServer(std::size_t requests) {
  // Allows `requests` requests per connection with a 1 s idle timeout, instead of the
  // constructor's one request per connection.
  server_->set_keep_alive_max_count(requests);
  server_->set_keep_alive_timeout(1);
  server_->set_tcp_nodelay(true);
}

TestHttpServer::TestHttpServer(bool secure) {
  if (secure) {
    folder_ = MakeTempFolder("tls");
    certs_ = MakeTestCertificates(folder_);
    // If the certificates fail, server_ stays null and a plain server is put in below; Start then
    // refuses it.
    if (certs_) server_ = std::make_unique<httplib::SSLServer>(certs_->cert_file.c_str(), certs_->key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_) server_ = std::make_unique<httplib::Server>();  // Start then fails on is_valid
  // By default each connection closes after one request.
  server_->set_keep_alive_max_count(1);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(lock_);
    std::string path = req.path;
    // The query is rebuilt from the parsed params, which the library keeps sorted by key, so
    // "?b=1&a=2" is recorded as "?a=2&b=1".
    if (!req.params.empty()) {
      path += "?";
      bool first = true;
      for (const auto& [k, v] : req.params) {
        path += (first ? "" : "&") + k + "=" + v;
        first = false;
      }
    }
    seen_.push_back({std::move(path), req.headers, req.remote_port});
    if (observer_) observer_(req);
    // Unhandled lets normal routing go on, so requests that end in 404 are recorded too.
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

TestHttpServer::~TestHttpServer() {
  // The server is stopped and joined before the certificate folder is removed.
  Stop();
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

bool TestHttpServer::Start() {
  // Refuses a secure server whose certificates were not made, and any server the library reports
  // invalid.
  if ((certs_ == std::nullopt && !folder_.empty()) || !server_->is_valid()) return false;
  // The OS picks a free port; a failed bind gives a port of 0 or less.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about 1 s (500 polls of 2 ms) for the listen thread to come up.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return server_->is_running();
}

void TestHttpServer::Stop() {
  // The flag is set before stop() so that stalled replies return and the join can finish.
  stopping_ = true;
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestHttpServer::BaseUrl() const {
  return std::string(certs_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> TestHttpServer::Requests() const {
  std::lock_guard lock(lock_);
  // Returns a copy taken under the lock, safe to read while the server keeps running.
  return seen_;
}

void ServeGenerated(TestHttpServer& server, const std::string& path, GeneratedBody body) {
  // The route keeps a pointer to the server's flag, so the server must outlive the route's use.
  const std::atomic<bool>* stopping = &server.Stopping();
  if (body.ranges == RangeMode::kHonour) {
    // Only kHonour routes name their size in the library's own 416 replies.
    NameSizeInRefusedRanges(server.Raw(), path, [size = body.size] { return std::optional<std::uint64_t>(size); });
  }
  server.Raw().Get(path, [body, stopping](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t first = 0;
    std::uint64_t last = body.size - 1;  // of what this reply sends
    // In kIgnore mode, a Range header is treated as absent.
    const bool ranged = !req.ranges.empty() && body.ranges != RangeMode::kIgnore;
    if (body.ranges == RangeMode::kHonour) {
      const std::optional<ReplyRange> range = PickReplyRange(req, res, body.size);
      if (!range) return;
      first = range->first;
      last = range->first + range->length - 1;
    } else if (ranged || body.ranges == RangeMode::kAlwaysPartial) {
      // kAlwaysPartial with no Range claims a start of 1000; a negative (suffix) start is treated
      // as 0.
      const auto asked = ranged ? req.ranges.front().first : 1000;
      first = asked < 0 ? 0 : static_cast<std::uint64_t>(asked);
      // Example: size 5000 and "bytes=1000-". kWrongStart sends from 0 with "bytes 0-4999/5000";
      // kShortEnd sends "bytes 1000-4998/5000", one byte short.
      if (body.ranges == RangeMode::kWrongStart) first = 0;
      if (body.ranges == RangeMode::kShortEnd) last = body.size - 2;
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(body.size));
    } else {
      // Without a range, the full body goes out with 200.
      res.status = 200;
    }
    // The library would apply the range a second time on top of ours.
    const_cast<httplib::Request&>(req).ranges.clear();

    const std::uint64_t length = last + 1 - first;
    // cut_after caps how many of the `length` bytes are actually sent.
    const std::uint64_t sent_limit = body.cut_after ? std::min(*body.cut_after, length) : length;
    auto provide = [=](std::uint64_t offset, httplib::DataSink& sink) {
      // Once the limit is reached: a stall holds the connection until Stop, a cut drops it, and a
      // complete body ends normally.
      if (offset >= sent_limit) {
        if (body.stall) {
          while (!*stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        }
        if (sent_limit < length) return false;  // drop the connection early
        // Chunked and close-delimited bodies need done() to end; a length-framed body ends by its
        // size.
        if (body.framing != BodyFraming::kLength) sink.done();
        return true;
      }
      // Steps of at most 1 MiB; the pattern is indexed by absolute body offset, so a range reply
      // carries the same bytes as the full body.
      const std::uint64_t end = std::min(sent_limit, offset + (1 << 20));
      return WritePattern(sink, first + offset, first + end);
    };
    switch (body.framing) {
      // Sends a Content-Length equal to `length`.
      case BodyFraming::kLength:
        res.set_content_provider(
            static_cast<std::size_t>(length), "application/octet-stream",
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        break;
      case BodyFraming::kChunked:
        // Uses chunked transfer encoding, with no length up front.
        res.set_chunked_content_provider(
            "application/octet-stream",
            [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
        break;
      case BodyFraming::kClose:
        // Sends no length and no chunking, so the body ends when the connection closes.
        res.set_content_provider("application/octet-stream", [provide](std::size_t offset, httplib::DataSink& sink) {
          return provide(offset, sink);
        });
        break;
    }
  });
}

}  // namespace testing_support
