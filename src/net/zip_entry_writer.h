#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "net/zip_directory.h"

// Writes one zip entry whose bytes lie in an open file (a partly downloaded archive, or just the
// entry's bytes fetched on their own) and checks it against its directory record.

enum class EntryWrite {
  kWritten,
  kDisagrees,  // the local header contradicts the directory: the archive is not what it claims
  kDamaged,    // data that does not inflate, has the wrong size or the wrong CRC
  kIoError,    // the source could not be read or the target written
};

// `source` holds the archive's bytes with the entry's first byte at `entry_at` (its local_offset
// in the archive, or 0 for a file holding only the entry). The data is inflated (or copied when
// stored) into `target`; with `atomic` through a temporary file beside it that replaces the
// target only once the CRC matched, so a reader never sees half a file. A failure removes what was
// written.
[[nodiscard]] EntryWrite WriteZipEntry(int source, std::uint64_t entry_at, const ZipDirEntry& entry,
                                       const std::filesystem::path& target, mode_t mode, bool atomic);

// The CRC-32 of a file's contents and its size; nothing when it cannot be read.
struct FileCheck {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};
[[nodiscard]] std::optional<FileCheck> ReadFileCheck(const std::filesystem::path& file);

// True for the methods WriteZipEntry handles: stored (0) and deflated (8).
[[nodiscard]] inline bool SupportedZipMethod(std::uint16_t method) { return method == 0 || method == 8; }
