/*
 * Keeps the archive body as stretches that connections fill from their start. ContiguousEnd and
 * OnDisk read a plan's progress. PlanStretches builds the plan from what is already on disk, then
 * splits the longest unfilled stretches until each connection has one.
 */
#include "net/body_stretches.h"

#include <algorithm>

#include "net/install_record.h"

std::uint64_t ContiguousEnd(const std::vector<Stretch>& stretches) {
  for (const Stretch& s : stretches) {
    // Relies on start order, which PlanStretches gives. Stretches {0,10,10} and {10,14,20} give
    // 14.
    if (s.reached < s.end) return s.reached;
  }
  // When every stretch is full, the body is complete up to the last end; with no stretches at all
  // the result is 0.
  return stretches.empty() ? 0 : stretches.back().end;
}

std::vector<ByteSpan> OnDisk(const std::vector<Stretch>& stretches) {
  std::vector<ByteSpan> out;
  for (const Stretch& s : stretches) out.push_back({s.start, s.reached});
  return JoinTouching(out);
}

std::vector<Stretch> PlanStretches(std::span<const ByteSpan> have, std::uint64_t body_end, int connections,
                                   std::uint64_t shortest) {
  std::vector<Stretch> out;
  // What is on disk becomes a full stretch, with reached equal to end.
  for (const ByteSpan& h : have) out.push_back({h.begin, h.end, h.end});
  std::size_t to_fill = 0;
  for (const ByteSpan& g : Gaps(have, body_end)) {
    // Each gap starts with nothing reached and counts as one stretch to fill.
    out.push_back({g.begin, g.begin, g.end});
    ++to_fill;
  }
  // A connection count below 1 counts as 1, and the gaps already use up connections.
  for (; to_fill < static_cast<std::size_t>(std::max(connections, 1)); ++to_fill) {
    Stretch* longest = nullptr;
    for (Stretch& s : out) {
      if (s.reached < s.end && (!longest || s.end - s.reached > longest->end - longest->reached)) longest = &s;
    }
    // Stops when the longest remainder is under twice `shortest`, so neither half falls below it.
    // A remainder of 100 with shortest 40 splits into 50 and 50; 70 stays whole.
    if (!longest || longest->end - longest->reached < 2 * std::max<std::uint64_t>(shortest, 1)) break;
    const std::uint64_t middle = longest->reached + (longest->end - longest->reached) / 2;
    const Stretch second{middle, middle, longest->end};
    longest->end = middle;
    out.push_back(second);
  }
  // Split halves were appended at the back, so this restores body order.
  std::sort(out.begin(), out.end(), [](const Stretch& x, const Stretch& y) { return x.start < y.start; });
  return out;
}
