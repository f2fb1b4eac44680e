#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Whole-file reads and writes for files the launcher rewrites in place (settings, game and proxy
// configuration, install records). A write goes to a temporary file beside the target, is flushed
// to disk, renamed over the target and the folder synced, so a crash, a power cut or a full disk
// leaves either the old file or the new one, never half of one.

// The file's bytes; nothing when it is missing or cannot be read to the end.
[[nodiscard]] std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

// Replaces `file` with `data`. The new file gets `mode` (before the umask). False when any step
// failed; the target is then untouched (or, when only the folder's sync failed, replaced but not yet
// durable) and no temporary file is left behind.
[[nodiscard]] bool WriteFileAtomic(const std::filesystem::path& file, std::string_view data, mode_t mode = 0644);

// Copies `from` to `to` the same way: the bytes go to a temporary name beside `to`, are flushed to
// disk and renamed, then the folder is flushed, so `to` never names half a file (a program copied
// across file systems must not be left truncated by a crash). The copy gets `mode`.
[[nodiscard]] bool CopyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode);
