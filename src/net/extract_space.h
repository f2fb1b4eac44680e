#pragma once
#include <cstdint>
#include <filesystem>

// The disk-space rule both archive readers follow: an extraction that would fill the disk is
// stopped before it starts writing, with a log line that names the folder and the space needed.

// What writing a set of files adds to the disk: a file one replaces gives its space back. Sizes
// come from the archive (outside input), so the sum stops at the largest value instead of wrapping.
class SpaceTally {
 public:
  void Add(const std::string& target, std::uint64_t size);
  [[nodiscard]] std::uint64_t Needed() const { return needed_; }

 private:
  std::uint64_t needed_ = 0;
};

// True when the file system holding `dest` has `needed` bytes free for this user; otherwise logs
// "ExtractZip: not enough free space in '<dest>': <needed> needed, <free> free", tells the user
// the same in a "Not Enough Disk Space" box and returns false.
[[nodiscard]] bool HasRoomFor(const std::filesystem::path& dest, std::uint64_t needed);
