#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The bookkeeping of an install that unpacks an archive while several connections fill stretches
// of it at once: which entries have all their bytes on disk, and which are written already.

struct ByteSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;  // one past the last byte
};

// An entry is ready as soon as the bytes it spans are on disk, wherever in the archive it lies,
// not only once everything before it has come too.
class CoveredEntries {
 public:
  // `entries`: each entry's bytes, sorted by `begin`; the caller keeps them.
  explicit CoveredEntries(std::span<const ByteSpan> entries);

  // `on_disk`: what is on disk, sorted by `begin` (spans may touch). Calls `ready` once for every
  // entry that lies whole inside it and was not reported by an earlier call.
  void Release(std::span<const ByteSpan> on_disk, const std::function<void(std::size_t)>& ready);

 private:
  std::span<const ByteSpan> entries_;
  std::vector<bool> reported_;
  // Per run of bytes on disk (keyed by where it begins): the first entry not yet looked at in it.
  // Runs only grow and join, so every entry is passed over a few times at most.
  std::map<std::uint64_t, std::size_t> cursors_;
};

// The written entries as runs of neighbours, and the archive bytes each run spans: bytes the
// ".part" can give back once a record of the runs is on disk.
class WrittenRuns {
 public:
  explicit WrittenRuns(std::span<const ByteSpan> entries) : entries_(entries) {}

  void Add(std::size_t entry);
  [[nodiscard]] std::size_t Count() const { return count_; }
  [[nodiscard]] std::vector<ByteSpan> Bytes() const;

 private:
  std::span<const ByteSpan> entries_;
  std::map<std::size_t, std::size_t> runs_;  // first entry -> one past the last
  std::size_t count_ = 0;
};

// The record of written bytes: a "<begin> <end>" line per run. A record of one number is the
// older form, everything from the archive's start up to it. Anything else reads as nothing.
std::string WrittenRecordText(std::span<const ByteSpan> runs);
std::vector<ByteSpan> ParseWrittenRecord(std::string_view text);

// `spans` (sorted by `begin`) with those that touch or overlap joined into one, empty ones left out.
std::vector<ByteSpan> JoinTouching(std::span<const ByteSpan> spans);

// Whether `span` lies whole inside one of `runs` (sorted, apart).
bool InsideOne(std::span<const ByteSpan> runs, ByteSpan span);
