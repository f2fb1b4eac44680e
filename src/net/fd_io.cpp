/*
 * Quiet file helpers. WriteAll and WriteAllAt share one loop that retries interrupted writes and
 * carries on after partial writes.
 */
#include "net/fd_io.h"

#include <unistd.h>

#include <cerrno>

std::uint64_t SizeOr0(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  return ec ? 0 : size;
}

void RemoveQuietly(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

namespace {

// offset < 0: at the file position.
bool WriteLoop(int fd, const char* data, std::size_t size, off_t offset) {
  while (size != 0) {
    // A negative offset writes at the file position; otherwise pwrite is used and the position is
    // left alone.
    const ssize_t n = offset < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    // Only an explicit offset is advanced; write moves the file position itself.
    if (offset >= 0) offset += n;
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t size) { return WriteLoop(fd, data, size, -1); }

bool WriteAllAt(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  return WriteLoop(fd, data, size, static_cast<off_t>(offset));
}
