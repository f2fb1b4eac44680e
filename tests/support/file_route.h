#pragma once
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace testing_support {

// The part of a `size`-byte body a reply to `req` sends, picked as a real server picks it, with
// the status and headers set on `res` (and the request's ranges cleared, so the library does not
// apply them a second time): no Range, the whole body with 200; "bytes=N-M" 206 from N to M
// clamped to the last byte; "bytes=N-" to the end; "bytes=-N" the last N bytes; a start at or past
// the end or "bytes=-0" a 416 with "Content-Range: bytes */size" and nothing (empty result).
// Several ranges are answered with the first. A Range the library cannot read ("bytes=5-3",
// "bytes=x") never reaches a route: the library refuses it with a bare 416, to which the route's
// server then adds the same Content-Range (see ServeFileFromDisk).
struct ReplyRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
[[nodiscard]] std::optional<ReplyRange> PickReplyRange(const httplib::Request& req, httplib::Response& res,
                                                       std::uint64_t size);

// Makes the library's own 416 for an unreadable Range name the size of what `path` serves on
// `server`, as the 416 of a route does. `size` is asked per request (the body may change).
void NameSizeInRefusedRanges(httplib::Server& server, const std::string& path,
                             std::function<std::optional<std::uint64_t>()> size);

// Serves `file` at `path` straight from disk: one block at a time as the client reads, never the
// whole file in memory, its ranges picked by PickReplyRange. The file is looked up per request, so it may be replaced
// between requests. `cut_after` (tests): when set to a byte count >= 0, the next reply drops its connection after that
// many bytes and the count is reset to -1.
void ServeFileFromDisk(httplib::Server& server, const std::string& path, std::filesystem::path file,
                       std::shared_ptr<std::atomic<std::int64_t>> cut_after = nullptr);

}  // namespace testing_support
