#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

// The file operations whose durability or sparseness differ by platform, in one place: a second
// platform fills these in and the installer above does not change.

// Makes the file's data (and the size that reaches it) survive a power cut. False on failure.
[[nodiscard]] bool SyncFileData(int fd);

// Makes everything written on the file system holding `fd` survive a power cut: one call for
// thousands of freshly written files, where a sync per file would cost a journal commit each.
[[nodiscard]] bool SyncFileSystem(int fd);

// Makes the names in `folder` (a file just renamed into it) survive a power cut.
[[nodiscard]] bool SyncFolder(const std::filesystem::path& folder);

// Gives `length` bytes at `at` back to the file system; the file keeps its size and the bytes read
// as zeros. A file system that cannot do it keeps the bytes, which is only a matter of space.
void PunchHole(int fd, std::uint64_t at, std::uint64_t length);

// Where the first hole at or after `from` begins (the file's size when there is none before it),
// and where the data after that hole begins again. Nothing when the file system cannot tell.
struct HoleSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};
[[nodiscard]] std::optional<HoleSpan> NextHole(int fd, std::uint64_t from);
