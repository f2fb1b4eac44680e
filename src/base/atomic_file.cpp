#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "base/file_io.h"
#include "base/file_sync.h"

namespace fs = std::filesystem;

std::optional<std::string> ReadWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

namespace {

// A unique name per process and call: two writers of the same file never share a temporary.
fs::path TemporaryBeside(const fs::path& file) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = file;
  tmp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return tmp;
}

// Copies the open file `in` to `out`, a read at a time.
bool CopyBytes(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
  }
}

}  // namespace

bool WriteFileAtomic(const fs::path& file, std::string_view data, mode_t mode) {
  const fs::path tmp = TemporaryBeside(file);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!ok || !closed || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Until the folder is synced, a power cut may bring back the old name (or none at all).
  return SyncFolder(file.parent_path());
}

bool CopyFileAtomic(const fs::path& from, const fs::path& to, mode_t mode) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const fs::path tmp = TemporaryBeside(to);
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    ::close(in);
    return false;
  }
  // The umask may have taken bits the copy needs (a program's execute bits).
  const bool ok = CopyBytes(in, out) && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  ::close(in);
  const bool closed = ::close(out) == 0;
  if (!ok || !closed || ::rename(tmp.c_str(), to.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return SyncFolder(to.has_parent_path() ? to.parent_path() : fs::path("."));
}
