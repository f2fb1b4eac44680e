/*
 * Holds the bookkeeping of an unpack that runs while connections fill the archive. CoveredEntries
 * reports each entry once, when its bytes lie whole in one on-disk run, and keeps a cursor per run
 * so a later call with a grown run resumes there. WrittenRuns merges written entry indexes into
 * runs of neighbours, whose byte spans WrittenRecordText stores and ParseWrittenRecord reads back.
 * JoinTouching and InsideOne are span helpers used by both.
 */
#include "net/covered_entries.h"

#include <algorithm>
#include <sstream>

// One report flag per entry, all false at the start.
CoveredEntries::CoveredEntries(std::span<const ByteSpan> entries) : entries_(entries), reported_(entries.size()) {}

void CoveredEntries::Release(std::span<const ByteSpan> on_disk, const std::function<void(std::size_t)>& ready) {
  // A fresh map, so only runs still present after joining keep a cursor.
  std::map<std::uint64_t, std::size_t> cursors;
  for (const auto [begin, end] : JoinTouching(on_disk)) {
    std::size_t at;
    // A run that begins where one began before resumes at its cursor. Any other run starts a
    // binary search for the first entry whose begin is not before the run's begin.
    if (const auto kept = cursors_.find(begin); kept != cursors_.end()) {
      at = kept->second;
    } else {
      at = static_cast<std::size_t>(
          std::lower_bound(entries_.begin(), entries_.end(), begin,
                           [](const ByteSpan& e, std::uint64_t offset) { return e.begin < offset; }) -
          entries_.begin());
    }
    // Entries are sorted by begin, so the walk stops at the first one that reaches past the run's
    // end.
    for (; at < entries_.size() && entries_[at].end <= end; ++at) {
      if (!reported_[at]) {
        reported_[at] = true;
        ready(at);
      }
    }
    cursors[begin] = at;
  }
  cursors_ = std::move(cursors);
}

// Runs map a first entry to one past the last. With runs {0→3, 4→6}, Add(3) extends 0→3 to 0→4 and
// then absorbs 4→6 into 0→6.
void WrittenRuns::Add(std::size_t entry) {
  auto next = runs_.upper_bound(entry);
  if (next != runs_.begin()) {
    const auto before = std::prev(next);
    // The entry is inside an existing run, so the count does not change.
    if (before->second > entry) return;  // counted already
    if (before->second == entry) {
      before->second = entry + 1;
      if (next != runs_.end() && next->first == entry + 1) {
        before->second = next->second;
        runs_.erase(next);
      }
      ++count_;
      return;
    }
  }
  // Starts a new run and joins the following run when that run begins right after this entry.
  std::size_t last = entry + 1;
  if (next != runs_.end() && next->first == entry + 1) {
    last = next->second;
    runs_.erase(next);
  }
  runs_.emplace(entry, last);
  ++count_;
}

std::vector<ByteSpan> WrittenRuns::Bytes() const {
  std::vector<ByteSpan> out;
  out.reserve(runs_.size());
  // Entries never overlap (the directory's reader refuses such archives), so a run ends where its
  // last entry does.
  for (const auto& [first, last] : runs_) out.push_back({entries_[first].begin, entries_[last - 1].end});
  return out;
}

std::vector<ByteSpan> JoinTouching(std::span<const ByteSpan> spans) {
  std::vector<ByteSpan> out;
  for (const ByteSpan& s : spans) {
    if (s.end <= s.begin) continue;
    // Input must be sorted; a span that begins exactly at the previous end is joined too.
    if (!out.empty() && s.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

std::string WrittenRecordText(std::span<const ByteSpan> runs) {
  std::string text;
  for (const ByteSpan& r : runs) text += std::to_string(r.begin) + " " + std::to_string(r.end) + "\n";
  return text;
}

std::vector<ByteSpan> ParseWrittenRecord(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<unsigned long long> numbers;
  unsigned long long n = 0;
  while (in >> n) numbers.push_back(n);
  // A token that is not a number stops the read before end of input, and the whole record is
  // refused.
  if (!in.eof()) return {};
  // A single number N is the older form and means [0, N); 0 means nothing written.
  if (numbers.size() == 1) return numbers[0] == 0 ? std::vector<ByteSpan>{} : std::vector<ByteSpan>{{0, numbers[0]}};
  if (numbers.size() % 2 != 0) return {};
  std::vector<ByteSpan> runs;
  for (std::size_t k = 0; k < numbers.size(); k += 2) {
    // In order and apart, as written; anything else is not this program's record.
    if (numbers[k] >= numbers[k + 1] || (!runs.empty() && numbers[k] < runs.back().end)) return {};
    runs.push_back({numbers[k], numbers[k + 1]});
  }
  return runs;
}

bool InsideOne(std::span<const ByteSpan> runs, ByteSpan span) {
  // Finds the last run that begins at or before span.begin. Runs are apart, so only that run can
  // hold the span.
  auto after = std::upper_bound(runs.begin(), runs.end(), span.begin,
                                [](std::uint64_t offset, const ByteSpan& r) { return offset < r.begin; });
  if (after == runs.begin()) return false;
  const ByteSpan& r = *std::prev(after);
  return span.begin >= r.begin && span.end <= r.end;
}
