#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A zip archive's central directory read from bytes fetched by range, so entries can be placed
// and checked before (or without) the archive itself being on disk. Only the facts an extractor
// needs are kept; sizes and offsets are already widened from their zip64 fields.

struct ZipDirEntry {
  std::string name;
  std::uint16_t flags = 0;  // general purpose bits; bit 3: sizes follow the data
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::uint32_t external = 0;   // external attributes
  std::uint8_t made_by_os = 0;  // host system of the writer (3: Unix)
  // Where the next entry's local header (or the directory) begins: the entry owns the bytes
  // [local_offset, span_end), its header, data and data descriptor.
  std::uint64_t span_end = 0;

  [[nodiscard]] bool IsDirectory() const;
  [[nodiscard]] unsigned UnixMode() const { return made_by_os == 3 ? external >> 16 : 0; }
};

struct ZipDirectory {
  std::uint64_t archive_size = 0;
  std::uint64_t offset = 0;  // first byte of the central directory
  std::uint64_t size = 0;
  std::vector<ZipDirEntry> entries;  // directory order
};

// The largest central directory read, and the most of an archive's end fetched to reach it. A
// game client of 30,000 files has a directory of a few MB; a server that claims more is refused
// before the launcher holds it in memory.
inline constexpr std::uint64_t kMaxZipDirectory = 64ULL << 20;
inline constexpr std::uint64_t kMaxZipTail = kMaxZipDirectory + (1ULL << 20);

// Where the end records say the directory lies, or which earlier byte must be fetched to know.
struct ZipDirLocation {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
  std::optional<std::uint64_t> need_from;  // set: fetch from this offset to the end and ask again
};

// `tail` holds the archive's bytes from `tail_start` to its end (archive_size). Nothing when no
// end record is found, its numbers cannot hold, or the directory (or what lies from it to the end)
// is larger than the bounds above.
[[nodiscard]] std::optional<ZipDirLocation> LocateZipDirectory(std::string_view tail, std::uint64_t tail_start,
                                                               std::uint64_t archive_size);

// Parses the directory from `tail` (which must reach back to location.offset). Refuses entries
// that overlap, lie past the directory, are split over disks, or disagree with the end record.
[[nodiscard]] std::optional<ZipDirectory> ParseZipDirectory(std::string_view tail, std::uint64_t tail_start,
                                                            const ZipDirLocation& location, std::uint64_t archive_size);

enum class LocalHeaderCheck { kAgrees, kNeedMore, kDisagrees };

// Compares the local header at the start of `bytes` (the entry's first bytes) with its directory
// record: signature, name, method and, unless the sizes follow the data, CRC and sizes. On
// agreement *data_offset is where the entry's data starts in the archive.
[[nodiscard]] LocalHeaderCheck CheckLocalHeader(std::string_view bytes, const ZipDirEntry& entry,
                                                std::uint64_t* data_offset);

// The largest local header the check may need: the fixed part plus the longest name and extra.
inline constexpr std::size_t kMaxLocalHeader = 30 + 65535 + 65535;
