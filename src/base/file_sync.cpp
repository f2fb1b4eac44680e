/*
 * Linux versions of the durability and sparse-file operations: fdatasync, syncfs, fsync on a
 * folder descriptor, a fallocate hole punch, and SEEK_HOLE/SEEK_DATA to find holes.
 */
#include "base/file_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool SyncFileData(int fd) { return ::fdatasync(fd) == 0; }

bool SyncFileSystem(int fd) { return ::syncfs(fd) == 0; }

bool SyncFolder(const std::filesystem::path& folder) {
  // An empty path means the current folder; O_DIRECTORY makes the open fail for anything that is
  // not a folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  // The descriptor is closed even when the sync failed; success needs both the sync and the close.
  return ::close(fd) == 0 && synced;
}

// KEEP_SIZE must accompany PUNCH_HOLE; the result is ignored on purpose, since an unsupported file
// system only keeps the bytes.
void PunchHole(int fd, std::uint64_t at, std::uint64_t length) {
  (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(length));
}

// For a file of 100 bytes, a start at 100 or beyond gives {100,100}. SEEK_HOLE returns the size
// when no hole lies ahead, which also gives {size,size}.
std::optional<HoleSpan> NextHole(int fd, std::uint64_t from) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (from >= size) return HoleSpan{size, size};
  const off_t hole = ::lseek(fd, static_cast<off_t>(from), SEEK_HOLE);
  if (hole < 0) return std::nullopt;
  const auto begin = static_cast<std::uint64_t>(hole);
  if (begin >= size) return HoleSpan{size, size};
  const off_t data = ::lseek(fd, hole, SEEK_DATA);
  // No data after the hole: it runs to the end of the file.
  if (data < 0) return errno == ENXIO ? std::optional<HoleSpan>(HoleSpan{begin, size}) : std::nullopt;
  return HoleSpan{begin, static_cast<std::uint64_t>(data)};
}
