/*
 * Reads a zip archive's structure from bytes near its end. LocateZipDirectory finds the end
 * record, and any zip64 record before it, then returns where the central directory lies or asks
 * for a tail starting earlier. ParseZipDirectory decodes each central record from a tail covering
 * the directory and gives every entry a span up to the next header. CheckLocalHeader later
 * compares an entry's local header with its record and yields where its data starts.
 */
#include "net/zip_directory.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;

// Little-endian reads at a position the caller has already checked.
std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}
std::uint64_t U64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(U32(b, at)) | static_cast<std::uint64_t>(U32(b, at + 4)) << 32;
}

// The zip64 extra field widens exactly the 32-bit fields that hold all ones, in a fixed order.
struct Wide {
  std::uint64_t size, compressed, offset;
};
// Returns true when nothing needs widening. Otherwise it walks the extra field's id/length blocks
// and, from the first block with id 1, takes 8 bytes for each wanted field in the order size,
// compressed, offset. It fails if a block overruns the field, that block is too short, or no such
// block exists.
bool ApplyZip64Extra(std::string_view extra, Wide& wide, bool want_size, bool want_compressed, bool want_offset) {
  if (!want_size && !want_compressed && !want_offset) return true;
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = U16(extra, at);
    const std::uint16_t len = U16(extra, at + 2);
    if (at + 4 + len > extra.size()) return false;
    if (id == 0x0001) {
      std::string_view field = extra.substr(at + 4, len);
      std::size_t pos = 0;
      auto take = [&](bool want, std::uint64_t& value) {
        if (!want) return true;
        if (pos + 8 > field.size()) return false;
        value = U64(field, pos);
        pos += 8;
        return true;
      };
      return take(want_size, wide.size) && take(want_compressed, wide.compressed) && take(want_offset, wide.offset);
    }
    at += 4 + len;
  }
  return false;
}

}  // namespace

// A name ending in '/' or the MS-DOS directory bit in the external attributes marks a folder.
bool ZipDirEntry::IsDirectory() const { return (!name.empty() && name.back() == '/') || (external & 0x10) != 0; }

std::optional<ZipDirLocation> LocateZipDirectory(std::string_view tail, std::uint64_t tail_start,
                                                 std::uint64_t archive_size) {
  // The tail must reach exactly to the archive's end, because every position below is measured
  // from there.
  if (tail.size() < kEndSize || tail_start + tail.size() != archive_size) return std::nullopt;
  // The end record is the last one whose comment reaches exactly to the end of the archive.
  std::size_t at = tail.size() - kEndSize + 1;
  std::optional<std::size_t> found;
  // Scanning backwards from the last place a 22-byte record fits, the first signature whose
  // comment length (at +20) ends exactly at the tail's end is taken.
  while (at-- > 0) {
    if (U32(tail, at) == kEndSig && at + kEndSize + U16(tail, at + 20) == tail.size()) {
      found = at;
      break;
    }
  }
  if (!found) {
    // With no end record found, give up if the tail already starts at 0 or holds the longest
    // possible comment. Otherwise ask for the last 65557 bytes; for example, a 100000-byte archive
    // is asked from 34443.
    if (tail_start == 0 || tail.size() >= kEndSize + 65535) return std::nullopt;
    return ZipDirLocation{.need_from = archive_size > kEndSize + 65535 ? archive_size - kEndSize - 65535 : 0};
  }
  const std::size_t end = *found;
  ZipDirLocation loc;
  loc.count = U16(tail, end + 10);
  loc.size = U32(tail, end + 12);
  loc.offset = U32(tail, end + 16);
  if (U16(tail, end + 4) != 0 || U16(tail, end + 6) != 0) return std::nullopt;  // split archives
  // A zip64 locator sits directly before the end record. Its eight bytes at +8 give the zip64 end
  // record's offset, which must lie at least 56 bytes before the locator.
  if (end >= kLocatorSize && U32(tail, end - kLocatorSize) == kLocator64Sig) {
    const std::uint64_t end64 = U64(tail, end - kLocatorSize + 8);
    // Compared by subtraction: an offset near 2^64 must not wrap into a small one.
    const std::uint64_t locator_at = tail_start + end - kLocatorSize;
    if (end64 > locator_at || locator_at - end64 < kEnd64Size) return std::nullopt;
    // Reading back to the zip64 end record must stay within kMaxZipTail. When that record lies
    // before this tail, a tail starting at it is requested instead.
    if (archive_size - end64 > kMaxZipTail) return std::nullopt;
    if (end64 < tail_start) return ZipDirLocation{.need_from = end64};
    const std::size_t at64 = static_cast<std::size_t>(end64 - tail_start);
    if (U32(tail, at64) != kEnd64Sig) return std::nullopt;
    loc.count = U64(tail, at64 + 32);
    loc.size = U64(tail, at64 + 40);
    loc.offset = U64(tail, at64 + 48);
  }
  // The directory must fit inside the archive; the second test subtracts so that offset plus size
  // cannot wrap.
  if (loc.offset > archive_size || loc.size > archive_size - loc.offset) return std::nullopt;
  // Everything from the directory to the end is read into memory: a claim beyond any client's
  // directory is refused before a byte of it is asked for.
  if (loc.size > kMaxZipDirectory || archive_size - loc.offset > kMaxZipTail) return std::nullopt;
  // A directory starting before the tail needs a tail from its offset; otherwise the location is
  // complete.
  if (loc.offset < tail_start) return ZipDirLocation{.need_from = loc.offset};
  return loc;
}

std::optional<ZipDirectory> ParseZipDirectory(std::string_view tail, std::uint64_t tail_start,
                                              const ZipDirLocation& location, std::uint64_t archive_size) {
  // Repeats the bounds checks against this tail. A location that still asks for bytes, or a
  // directory not wholly inside the tail, is refused rather than read past.
  if (location.need_from || location.size > kMaxZipDirectory || location.offset < tail_start ||
      location.offset > archive_size || location.size > archive_size - location.offset ||
      location.offset - tail_start > tail.size() || location.size > tail.size() - (location.offset - tail_start)) {
    return std::nullopt;
  }
  const std::string_view dir =
      tail.substr(static_cast<std::size_t>(location.offset - tail_start), static_cast<std::size_t>(location.size));
  ZipDirectory out;
  out.archive_size = archive_size;
  out.offset = location.offset;
  out.size = location.size;
  // Each record takes at least 46 bytes, so a count the directory cannot hold is refused before
  // anything is reserved for it.
  if (location.count > dir.size() / kCentralSize) return std::nullopt;
  out.entries.reserve(static_cast<std::size_t>(location.count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < location.count; ++i) {
    if (at + kCentralSize > dir.size() || U32(dir, at) != kCentralSig) return std::nullopt;
    ZipDirEntry e;
    e.made_by_os = static_cast<std::uint8_t>(U16(dir, at + 4) >> 8);
    e.flags = U16(dir, at + 8);
    e.method = U16(dir, at + 10);
    e.crc = U32(dir, at + 16);
    const std::uint32_t compressed = U32(dir, at + 20);
    const std::uint32_t size = U32(dir, at + 24);
    const std::size_t name_len = U16(dir, at + 28);
    const std::size_t extra_len = U16(dir, at + 30);
    const std::size_t comment_len = U16(dir, at + 32);
    const std::uint16_t disk = U16(dir, at + 34);
    e.external = U32(dir, at + 38);
    const std::uint32_t offset = U32(dir, at + 42);
    // The name, extra field and comment follow the 46 fixed bytes, and all of them must lie inside
    // the directory before any is read.
    if (at + kCentralSize + name_len + extra_len + comment_len > dir.size()) return std::nullopt;
    e.name.assign(dir.substr(at + kCentralSize, name_len));
    Wide wide{size, compressed, offset};
    // Only fields stored as all ones are looked up in the zip64 extra. A disk number other than 0
    // or 0xFFFF means a split archive.
    if (!ApplyZip64Extra(dir.substr(at + kCentralSize + name_len, extra_len), wide, size == kMax32,
                         compressed == kMax32, offset == kMax32) ||
        (disk != 0 && disk != 0xFFFF)) {
      return std::nullopt;
    }
    e.size = wide.size;
    e.compressed = wide.compressed;
    e.local_offset = wide.offset;
    out.entries.push_back(std::move(e));
    at += kCentralSize + name_len + extra_len + comment_len;
  }

  // Spans: each entry runs up to the next one's header; two entries sharing bytes (the trick of
  // overlapping "zip bombs") or one reaching into the directory are refused.
  std::vector<std::size_t> order(out.entries.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting by header offset gives each span's end. For example, entries at 0, 120 and 500 with
  // the directory at 900 get spans ending at 120, 500 and 900.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return out.entries[a].local_offset < out.entries[b].local_offset; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    ZipDirEntry& e = out.entries[order[k]];
    e.span_end = k + 1 < order.size() ? out.entries[order[k + 1]].local_offset : out.offset;
    // By subtraction only: a zip64 offset near 2^64 would wrap a sum past any bound.
    if (e.local_offset > e.span_end) return std::nullopt;
    const std::uint64_t span = e.span_end - e.local_offset;
    // The span must hold the 30 fixed header bytes, the name and the compressed data. For example,
    // a span of 120 with a 10-byte name allows at most 80 compressed bytes. The local extra field
    // is checked later by CheckLocalHeader.
    if (span < kLocalSize + e.name.size() || e.compressed > span - kLocalSize - e.name.size()) return std::nullopt;
  }
  return out;
}

LocalHeaderCheck CheckLocalHeader(std::string_view bytes, const ZipDirEntry& entry, std::uint64_t* data_offset) {
  // kNeedMore asks the caller for more bytes: first the 30 fixed ones, then enough to cover the
  // name and extra field.
  if (bytes.size() < kLocalSize) return LocalHeaderCheck::kNeedMore;
  if (U32(bytes, 0) != kLocalSig) return LocalHeaderCheck::kDisagrees;
  const std::uint16_t flags = U16(bytes, 6);
  const std::uint16_t method = U16(bytes, 8);
  const std::uint32_t crc = U32(bytes, 14);
  const std::uint32_t compressed = U32(bytes, 18);
  const std::uint32_t size = U32(bytes, 22);
  const std::size_t name_len = U16(bytes, 26);
  const std::size_t extra_len = U16(bytes, 28);
  if (bytes.size() < kLocalSize + name_len + extra_len) return LocalHeaderCheck::kNeedMore;
  if (method != entry.method || bytes.substr(kLocalSize, name_len) != entry.name) return LocalHeaderCheck::kDisagrees;
  // With bit 3 set, the CRC and sizes follow the data in a descriptor and the local fields may be
  // zero, so only the method and name are compared.
  if ((flags & 0x8) == 0) {
    Wide wide{size, compressed, 0};
    if (!ApplyZip64Extra(bytes.substr(kLocalSize + name_len, extra_len), wide, size == kMax32, compressed == kMax32,
                         false) ||
        crc != entry.crc || wide.size != entry.size || wide.compressed != entry.compressed) {
      return LocalHeaderCheck::kDisagrees;
    }
  }
  // This repeats the span test with the real extra length. For example, offset 0, span end 120,
  // name 10 and extra 20 leave 60 bytes, so a compressed size of 70 is refused.
  if (entry.local_offset > entry.span_end || entry.span_end - entry.local_offset < kLocalSize + name_len + extra_len) {
    return LocalHeaderCheck::kDisagrees;
  }
  const std::uint64_t start = entry.local_offset + kLocalSize + name_len + extra_len;
  if (entry.compressed > entry.span_end - start) return LocalHeaderCheck::kDisagrees;
  *data_offset = start;
  return LocalHeaderCheck::kAgrees;
}
