#pragma once
#include <cstdint>
#include <filesystem>

// The disk-space rule both archive readers follow: an extraction that would fill the disk is
// stopped before it starts writing, with a log line that names the folder and the space needed.

// Bytes that writing `size` bytes to `target` adds to the disk: a file it replaces gives its
// space back.
[[nodiscard]] std::uint64_t SpaceToWrite(const std::filesystem::path& target, std::uint64_t size);

// True when the file system holding `dest` has `needed` bytes free for this user; otherwise logs
// "ExtractZip: not enough free space in '<dest>': <needed> needed, <free> free" and returns false.
[[nodiscard]] bool HasRoomFor(const std::filesystem::path& dest, std::uint64_t needed);
