#include "support/file_route.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

void ServeFileFromDisk(httplib::Server& server, const std::string& path, fs::path file,
                       std::shared_ptr<std::atomic<std::int64_t>> cut_after) {
  server.Get(path, [file, cut_after](const httplib::Request& req, httplib::Response& res) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*in) {
      res.status = 404;
      return;
    }
    std::uint64_t first = 0;
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!req.ranges.empty()) {
      auto [from, to] = req.ranges.front();
      if (from < 0 && to > 0) {  // "bytes=-N": the last N bytes
        from = static_cast<std::int64_t>(size - std::min<std::uint64_t>(size, static_cast<std::uint64_t>(to)));
        to = -1;
      }
      if (from < 0 || static_cast<std::uint64_t>(from) >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        const_cast<httplib::Request&>(req).ranges.clear();
        return;
      }
      first = static_cast<std::uint64_t>(from);
      if (to >= 0) last = std::min<std::uint64_t>(last, static_cast<std::uint64_t>(to));
      res.status = 206;
      res.set_header("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    // The library would apply the range a second time on top of ours.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("Accept-Ranges", "bytes");
    const std::uint64_t length = size == 0 ? 0 : last + 1 - first;
    std::int64_t cut = -1;
    if (cut_after) cut = cut_after->exchange(-1);
    res.set_content_provider(static_cast<std::size_t>(length), "application/zip",
                             [in, first, length, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (cut >= 0 && offset >= static_cast<std::uint64_t>(cut))
                                 return false;  // drop the connection
                               std::uint64_t block = std::min<std::uint64_t>(length - offset, 1 << 20);
                               if (cut >= 0)
                                 block = std::min<std::uint64_t>(block, static_cast<std::uint64_t>(cut) - offset);
                               std::vector<char> buffer(block);
                               in->seekg(static_cast<std::streamoff>(first + offset));
                               if (!in->read(buffer.data(), static_cast<std::streamsize>(block))) return false;
                               return sink.write(buffer.data(), buffer.size());
                             });
  });
}

}  // namespace testing_support
