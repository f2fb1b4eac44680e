#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "net/covered_entries.h"

// The archive's body as stretches, each filled by one connection from its start on.

// A stretch of the body that one connection fills: [start, end), the bytes up to `reached` on disk.
struct Stretch {
  std::uint64_t start = 0;
  std::uint64_t reached = 0;
  std::uint64_t end = 0;
};

// Where the bytes on disk stop being complete: the first stretch that is not full.
[[nodiscard]] std::uint64_t ContiguousEnd(const std::vector<Stretch>& stretches);

// What is on disk of the archive: what each stretch has, joined.
[[nodiscard]] std::vector<ByteSpan> OnDisk(const std::vector<Stretch>& stretches);

// The body [0, body_end) as stretches: full ones for what is on disk (`have`, sorted), one to fill
// for each gap; then the longest still to fill is halved until there is one for each connection,
// none shorter than `shortest`.
[[nodiscard]] std::vector<Stretch> PlanStretches(std::span<const ByteSpan> have, std::uint64_t body_end,
                                                 int connections, std::uint64_t shortest);
