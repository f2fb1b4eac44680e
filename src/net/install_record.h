#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/covered_entries.h"

// The one record of an unfinished streaming install, `<archive>.part.record`: which archive it is
// for, which bytes of the ".part" hold that archive's bytes, and which entries are written. It is
// rewritten whole (never edited), and only ever vouches for bytes and files already on disk, so
// whatever moment a quit, a crash or a power cut picks, the record on disk is true.

struct InstallRecord {
  std::uint64_t archive_size = 0;
  // The archive's ETag (else its Last-Modified) as the server named it; empty when it named none.
  std::string identity;
  std::vector<ByteSpan> have;     // bytes of the ".part" that hold the archive's bytes, sorted, apart
  std::vector<ByteSpan> written;  // runs of written entries, sorted, apart; their bytes may be holes
  // Runs of entries written whose bytes were given back before their files were known to be on
  // disk: each counts as written only once its file has the directory's size and CRC.
  std::vector<ByteSpan> unchecked;
};

[[nodiscard]] std::string InstallRecordText(const InstallRecord& record);
// Nothing for text that is not a record of this form.
[[nodiscard]] std::optional<InstallRecord> ParseInstallRecord(std::string_view text);

// The two records earlier versions kept beside the ".part": `ranges` ("<size>" then
// "<start> <reached> <end>" lines, may be missing: the ".part" then holds the archive's first
// `part_size` bytes) and `done` (see ParseWrittenRecord). They were not written in step, so what
// they say is only a claim; KeepWhatFits decides what of it holds.
[[nodiscard]] InstallRecord LegacyInstallRecord(const std::optional<std::string>& ranges,
                                                const std::optional<std::string>& done, std::uint64_t part_size);

// Keeps of `record` what the ".part" (open for reading as `part_fd`) still backs, and nothing
// more: spans cut to the body (`body_end`) and to the file; written runs that lie inside one kept
// span (of a run reaching outside, only its entries inside one stay); spans cut where a hole lies
// that no written run explains; and the bytes of an entry not written whose local header reads as
// no header at all (bytes lost, not damaged: they are fetched again). `entries`: every file's
// bytes, sorted. The entries of unchecked runs count as written when `intact(k)` (k: their index
// in `entries`) says their file is whole, and are fetched again otherwise.
void KeepWhatFits(InstallRecord& record, std::uint64_t body_end, int part_fd, std::span<const ByteSpan> entries,
                  const std::function<bool(std::size_t)>& intact = nullptr);

// `spans` (sorted, apart) without the bytes of `cut`.
[[nodiscard]] std::vector<ByteSpan> Without(std::span<const ByteSpan> spans, ByteSpan cut);

// The bytes of [0, end) outside `spans` (sorted, apart).
[[nodiscard]] std::vector<ByteSpan> Gaps(std::span<const ByteSpan> spans, std::uint64_t end);
