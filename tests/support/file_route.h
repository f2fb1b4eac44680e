#pragma once
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

// Serves `file` at `path` straight from disk: one block at a time as the client reads, never the
// whole file in memory, with "Range: bytes=N-", "bytes=N-M" and "bytes=-N" answered by 206 and a range past
// the end by 416. The file is looked up per request, so it may be replaced between requests.
// `cut_after` (tests): when set to a byte count >= 0, the next reply drops its connection after
// that many bytes and the count is reset to -1.
void ServeFileFromDisk(httplib::Server& server, const std::string& path, std::filesystem::path file,
                       std::shared_ptr<std::atomic<std::int64_t>> cut_after = nullptr);

}  // namespace testing_support
