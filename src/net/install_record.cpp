/*
 * Converts an unfinished install's record to line text and back, builds one from the two older
 * record files, and trims a record to what the ".part" still backs. The text is a fixed first
 * line, a "size" line, an "identity" line, then one "have", "written" or "unchecked" line per
 * half-open span. Parsing refuses the whole text on an unknown word, a stray field, a span out of
 * order or a missing size. KeepWhatFits runs after loading: it folds intact unchecked entries in,
 * cuts have to the body and the file, then drops what holes or missing headers disprove, using
 * Without and Gaps.
 */
#include "net/install_record.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/file_sync.h"

namespace {

// ParseInstallRecord refuses any text whose first line differs from this one.
constexpr std::string_view kFirstLine = "quorvel install record 1";

// Writes one "<word> <begin> <end>" line per span: "have" with [0,10) and [20,30) gives "have 0
// 10" and "have 20 30".
std::string SpanLines(std::string_view word, std::span<const ByteSpan> spans) {
  std::string text;
  for (const ByteSpan& s : spans) {
    text += std::string(word) + " " + std::to_string(s.begin) + " " + std::to_string(s.end) + "\n";
  }
  return text;
}

// Appends [begin, end) to `spans` when it lies after the last one; false for anything out of order.
bool AppendInOrder(std::vector<ByteSpan>& spans, unsigned long long begin, unsigned long long end) {
  // Refuses empty or reversed spans and any span starting before the previous end, but accepts one
  // starting exactly there: after [0,10), [10,20) is kept while [5,20) refuses the record.
  if (begin >= end || (!spans.empty() && begin < spans.back().end)) return false;
  spans.push_back({begin, end});
  return true;
}

// `spans` cut to [0, end).
std::vector<ByteSpan> CutTo(std::span<const ByteSpan> spans, std::uint64_t end) {
  std::vector<ByteSpan> out;
  for (const ByteSpan& s : spans) {
    // Drops spans at or past `end` and shortens one crossing it: [90,120) cut to 100 becomes
    // [90,100).
    if (s.begin < end) out.push_back({s.begin, std::min(s.end, end)});
  }
  return out;
}

}  // namespace

std::string InstallRecordText(const InstallRecord& record) {
  std::string text(kFirstLine);
  text += "\nsize " + std::to_string(record.archive_size) + "\nidentity " + record.identity + "\n";
  return text + SpanLines("have", record.have) + SpanLines("written", record.written) +
         SpanLines("unchecked", record.unchecked);
}

std::optional<InstallRecord> ParseInstallRecord(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != kFirstLine) return std::nullopt;
  InstallRecord record;
  bool sized = false;
  while (std::getline(in, line)) {
    // This prefix is matched before any number is read, since the identity is free text; 9 is the
    // length of "identity ", so the line "identity " reads back as empty.
    if (line.rfind("identity ", 0) == 0) {
      record.identity = line.substr(9);
      continue;
    }
    std::istringstream fields(line);
    std::string word;
    unsigned long long a = 0, b = 0;
    fields >> word >> a;
    if (!fields) return std::nullopt;
    if (word == "size") {
      record.archive_size = a;
      sized = true;
      continue;
    }
    fields >> b;
    // A span line must hold exactly two numbers; anything left after them refuses the whole text.
    if (!fields || !(fields >> std::ws).eof()) return std::nullopt;
    if (word == "have") {
      if (!AppendInOrder(record.have, a, b)) return std::nullopt;
    } else if (word == "unchecked") {
      if (!AppendInOrder(record.unchecked, a, b)) return std::nullopt;
    } else if (word != "written" || !AppendInOrder(record.written, a, b)) {
      return std::nullopt;
    }
  }
  // Span lines alone are not enough: without a size line the text is refused.
  if (!sized) return std::nullopt;
  return record;
}

InstallRecord LegacyInstallRecord(const std::optional<std::string>& ranges, const std::optional<std::string>& done,
                                  std::uint64_t part_size) {
  InstallRecord record;
  // With no ranges file, a 5000-byte ".part" gives have [0,5000) and an empty one gives nothing.
  // archive_size stays 0 here.
  if (!ranges) {
    if (part_size != 0) record.have.push_back({0, part_size});
  } else {
    // Each stretch is taken on its own: one that makes no sense is dropped, not the others.
    std::istringstream in(*ranges);
    unsigned long long size = 0, start = 0, reached = 0, end = 0;
    in >> size;
    record.archive_size = size;
    std::vector<ByteSpan> came;
    std::uint64_t first = UINT64_MAX;
    // Reading stops at the first triple that is incomplete or not numeric.
    while (in >> start >> reached >> end) {
      first = std::min<std::uint64_t>(first, start);
      // Only [start, reached) arrived. "1000 / 300 350 400 / 100 180 200" yields [300,350) and
      // [100,180), with first 100, then [0,100).
      if (start <= reached && reached <= end) came.push_back({start, reached});
    }
    // Before the first stretch lay the archive's first bytes, which came as one stream.
    if (first != UINT64_MAX) came.push_back({0, first});
    // The lines may come in any order and [0, first) is appended last, so the spans are sorted
    // before JoinTouching: [0,100), [100,180), [300,350).
    std::sort(came.begin(), came.end(), [](const ByteSpan& x, const ByteSpan& y) { return x.begin < y.begin; });
    record.have = JoinTouching(came);
  }
  if (done) record.written = ParseWrittenRecord(*done);
  return record;
}

// Passes spans that miss `cut` unchanged and keeps both outer pieces of one that overlaps: [0,100)
// without [40,60) gives [0,40) and [60,100).
std::vector<ByteSpan> Without(std::span<const ByteSpan> spans, ByteSpan cut) {
  std::vector<ByteSpan> out;
  for (const ByteSpan& s : spans) {
    if (s.end <= cut.begin || s.begin >= cut.end) {
      out.push_back(s);
      continue;
    }
    if (s.begin < cut.begin) out.push_back({s.begin, cut.begin});
    if (s.end > cut.end) out.push_back({cut.end, s.end});
  }
  return out;
}

// Spans [10,20) and [30,40) with end 35 give [0,10) and [20,30), and no tail, since `at` reaches
// 40.
std::vector<ByteSpan> Gaps(std::span<const ByteSpan> spans, std::uint64_t end) {
  std::vector<ByteSpan> out;
  std::uint64_t at = 0;
  for (const ByteSpan& s : spans) {
    if (s.begin >= end) break;
    if (s.begin > at) out.push_back({at, s.begin});
    at = std::max(at, s.end);
  }
  if (at < end) out.push_back({at, end});
  return out;
}

void KeepWhatFits(InstallRecord& record, std::uint64_t body_end, int part_fd, std::span<const ByteSpan> entries,
                  const std::function<bool(std::size_t)>& intact) {
  // A failed seek counts as size 0, which cuts every span away. Later reads use pread, so the
  // moved offset does not matter.
  const std::uint64_t part_size = static_cast<std::uint64_t>(std::max<off_t>(0, ::lseek(part_fd, 0, SEEK_END)));
  // Entries whose bytes were given back before their files were synced: whole files count.
  std::vector<ByteSpan> checked;
  for (const ByteSpan& run : record.unchecked) {
    auto at = std::lower_bound(entries.begin(), entries.end(), run.begin,
                               [](const ByteSpan& e, std::uint64_t offset) { return e.begin < offset; });
    // Only entries lying wholly inside the run are looked at. Without `intact` none is checked, so
    // every unchecked entry is fetched again.
    for (; at != entries.end() && at->end <= run.end; ++at) {
      if (intact && intact(static_cast<std::size_t>(at - entries.begin()))) checked.push_back(*at);
    }
  }
  record.unchecked.clear();
  // Checked entries join have as well as written, so each still sits inside a have span at the
  // InsideOne test.
  auto with_checked = [&](std::vector<ByteSpan> spans) {
    spans.insert(spans.end(), checked.begin(), checked.end());
    std::sort(spans.begin(), spans.end(), [](const ByteSpan& x, const ByteSpan& y) { return x.begin < y.begin; });
    return JoinTouching(spans);
  };
  record.have = with_checked(std::move(record.have));
  record.written = with_checked(std::move(record.written));
  // The spans are cut to the body first, then to the file: [0,5000) with body_end 4000 and a
  // 3000-byte file keeps [0,3000).
  record.have = JoinTouching(CutTo(CutTo(record.have, body_end), part_size));
  std::vector<ByteSpan> written;
  for (const ByteSpan& run : record.written) {
    if (InsideOne(record.have, run)) {
      written.push_back(run);
      continue;
    }
    // A run reaching past the bytes the record vouches for: its entries inside them still stand.
    auto at = std::lower_bound(entries.begin(), entries.end(), run.begin,
                               [](const ByteSpan& e, std::uint64_t offset) { return e.begin < offset; });
    for (; at != entries.end() && at->end <= run.end; ++at) {
      if (InsideOne(record.have, *at)) written.push_back(*at);
    }
  }
  record.written = JoinTouching(written);
  // A hole inside a written run is a run given back; any other hole is bytes that never reached
  // the disk, whatever a record said.
  std::vector<ByteSpan> holes;
  for (std::uint64_t at = 0; at < part_size;) {
    const auto hole = NextHole(part_fd, at);
    if (!hole || hole->begin >= part_size) break;
    // A hole reported empty is widened to one byte so that `at` always moves on.
    const ByteSpan span{hole->begin, std::max(hole->end, hole->begin + 1)};
    // Hole [100,300) with written [0,150) gives the bytes [150,300), which are taken out of have.
    for (const ByteSpan& lost : Gaps(record.written, span.end)) {
      if (lost.end > span.begin) holes.push_back({std::max(lost.begin, span.begin), lost.end});
    }
    at = span.end;
  }
  for (const ByteSpan& hole : holes) record.have = Without(record.have, hole);
  // Also for an entry whose first bytes only are kept: the rest that comes would follow a header
  // that is not there.
  for (const ByteSpan& entry : entries) {
    // An entry is skipped unless its first four bytes are kept. It is also skipped when written,
    // since a written entry's bytes may be holes.
    if (!InsideOne(record.have, {entry.begin, entry.begin + 4}) || InsideOne(record.written, entry)) continue;
    char signature[4] = {};
    // A short read or a mismatched signature takes the whole entry out of have.
    const bool header = ::pread(part_fd, signature, 4, static_cast<off_t>(entry.begin)) == 4 &&
                        std::string_view(signature, 4) == std::string_view("PK\x03\x04", 4);
    if (!header) record.have = Without(record.have, entry);
  }
}
