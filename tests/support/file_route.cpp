/*
 * Implements HTTP byte-range replies for cpp-httplib routes. PickReplyRange turns a request's
 * first range into a status, a Content-Range header and a span of the body.
 * NameSizeInRefusedRanges keeps a per-server table from path to size callback, and installs an
 * error handler that adds the size to the library's own bare 416 replies. ServeFileFromDisk uses
 * both to stream a file in blocks of at most 1 MiB, optionally dropping the connection after a set
 * number of bytes.
 */
#include "support/file_route.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// The lock guards by_path because routes register sizes while server threads read them in the
// error handler.
struct RangeSizes {
  std::mutex lock;
  std::map<std::string, std::function<std::optional<std::uint64_t>()>> by_path;
};

// One table per server, made with its error handler. A server that goes away leaves its table
// behind; a later server at the same address gets the handler again on its first route.
std::shared_ptr<RangeSizes> SizesOf(httplib::Server& server) {
  // These statics are keyed by server address; the handler also holds a shared_ptr to its table,
  // so a table lives as long as either still refers to it.
  static std::mutex lock;
  static std::map<const httplib::Server*, std::shared_ptr<RangeSizes>> tables;
  std::lock_guard held(lock);
  std::shared_ptr<RangeSizes>& table = tables[&server];
  // The first call for a server creates its table; later calls share it.
  if (!table) table = std::make_shared<RangeSizes>();
  return table;
}

std::string Unsatisfiable(std::uint64_t size) { return "bytes */" + std::to_string(size); }

}  // namespace

std::optional<ReplyRange> PickReplyRange(const httplib::Request& req, httplib::Response& res, std::uint64_t size) {
  res.set_header("Accept-Ranges", "bytes");
  const bool ranged = !req.ranges.empty();
  // {0, -1} is only a placeholder for the unranged case, which returns before using it.
  auto [from, to] = ranged ? req.ranges.front() : httplib::Range{0, -1};
  // The library would apply the range a second time on top of ours.
  const_cast<httplib::Request&>(req).ranges.clear();
  if (!ranged) {
    res.status = 200;
    return ReplyRange{0, size};
  }
  // Suffix example: size 100 and "bytes=-30" give from = 100 - 30 = 70 and to = -1, so bytes 70-99
  // are sent; "bytes=-200" clamps to the whole body.
  if (from < 0) {  // "bytes=-N": the last N bytes
    from = static_cast<std::int64_t>(size - std::min<std::uint64_t>(size, static_cast<std::uint64_t>(to)));
    // For "bytes=-0", to becomes 99 and from becomes 100, which the check below refuses with 416.
    to = to > 0 ? -1 : from - 1;  // "bytes=-0" asks for nothing
  }
  // A zero-size body refuses every range, since no start is below 0.
  if (static_cast<std::uint64_t>(from) >= size || (to >= 0 && to < from)) {
    res.status = 416;
    res.set_header("Content-Range", Unsatisfiable(size));
    return std::nullopt;
  }
  const std::uint64_t first = static_cast<std::uint64_t>(from);
  // Example: size 100 and "bytes=90-200" give last 99 and a length of 10, with "Content-Range:
  // bytes 90-99/100".
  const std::uint64_t last = to < 0 ? size - 1 : std::min<std::uint64_t>(size - 1, static_cast<std::uint64_t>(to));
  res.status = 206;
  res.set_header("Content-Range",
                 "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  return ReplyRange{first, last + 1 - first};
}

void NameSizeInRefusedRanges(httplib::Server& server, const std::string& path,
                             std::function<std::optional<std::uint64_t>()> size) {
  // The table is fetched first so the handler below can capture it by shared_ptr.
  const std::shared_ptr<RangeSizes> sizes = SizesOf(server);
  {
    std::lock_guard held(sizes->lock);
    sizes->by_path[path] = std::move(size);
  }
  // Each call reinstalls the handler with the same table, so every path registered on this server
  // is covered.
  server.set_error_handler([sizes](const httplib::Request& req, httplib::Response& res) {
    // Only bare library refusals of a request that carried a Range are touched; a route's own 416
    // already has Content-Range.
    if (res.status != 416 || !req.has_header("Range") || res.has_header("Content-Range")) return;
    std::function<std::optional<std::uint64_t>()> size_of;
    {
      std::lock_guard held(sizes->lock);
      const auto found = sizes->by_path.find(req.path);
      // The callback is copied under the lock and called after releasing it, so a slow size probe
      // does not block other threads.
      if (found != sizes->by_path.end()) size_of = found->second;
    }
    // An unknown path or an unknown size leaves the 416 bare.
    if (const auto known = size_of ? size_of() : std::nullopt) res.set_header("Content-Range", Unsatisfiable(*known));
  });
}

void ServeFileFromDisk(httplib::Server& server, const std::string& path, fs::path file,
                       std::shared_ptr<std::atomic<std::int64_t>> cut_after) {
  // The size is probed at refusal time, so it follows file replacements.
  NameSizeInRefusedRanges(server, path, [file]() -> std::optional<std::uint64_t> {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    return ec ? std::nullopt : std::optional<std::uint64_t>(size);
  });
  server.Get(path, [file, cut_after](const httplib::Request& req, httplib::Response& res) {
    std::error_code ec;
    // Size and stream are both opened per request; a missing or unreadable file gives 404.
    const std::uint64_t size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) {
      res.status = 404;
      return;
    }
    const std::optional<ReplyRange> range = PickReplyRange(req, res, size);
    if (!range) return;
    const std::uint64_t first = range->first;
    const std::uint64_t length = range->length;
    std::int64_t cut = -1;
    // exchange resets the counter, so only the next reply is cut and later ones run to completion.
    if (cut_after) cut = cut_after->exchange(-1);
    res.set_content_provider(static_cast<std::size_t>(length), "application/zip",
                             [in, first, length, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // offset is relative to the start of this reply's range, so the cut
                               // counts bytes of this body only.
                               if (cut >= 0 && offset >= static_cast<std::uint64_t>(cut))
                                 return false;  // drop the connection
                               // Example: a 3 MiB range is sent in three 1 MiB calls, with offset
                               // advancing by what the sink took.
                               std::uint64_t block = std::min<std::uint64_t>(length - offset, 1 << 20);
                               if (cut >= 0)
                                 block = std::min<std::uint64_t>(block, static_cast<std::uint64_t>(cut) - offset);
                               std::vector<char> buffer(block);
                               // Seeks on every call, since the provider may be called again from
                               // any offset.
                               in->seekg(static_cast<std::streamoff>(first + offset));
                               // A short read, such as when the file shrank mid-reply, ends the
                               // reply.
                               if (!in->read(buffer.data(), static_cast<std::streamsize>(block))) return false;
                               return sink.write(buffer.data(), buffer.size());
                             });
  });
}

}  // namespace testing_support
