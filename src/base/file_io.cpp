/*
 * POSIX write helpers: one writes a whole buffer despite partial writes, the other opens a file
 * for writing without following a symbolic link at its name.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, so the loop cannot spin forever; a partial write goes
    // on with the rest.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int OpenForWriteNoFollow(const char* file, unsigned mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(file, kFlags, static_cast<mode_t>(mode));
  // O_NOFOLLOW fails with ELOOP when the name is a link. lstat confirms that, unlink removes only
  // the link, not its target, and the open is retried.
  if (fd < 0 && errno == ELOOP) {
    struct stat st {};
    if (::lstat(file, &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(file) == 0) fd = ::open(file, kFlags, mode);
  }
  return fd;
}
