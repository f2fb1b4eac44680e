#include "net/stream_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/text.h"
#include "net/covered_entries.h"
#include "net/extract_space.h"
#include "net/fd_io.h"
#include "net/file_tree.h"
#include "net/range_fetch.h"
#include "net/target_clash.h"
#include "net/zip_entry_name.h"
#include "net/zip_entry_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 128 * 1024;
// How much written archive is given back at a time: often enough that little of it is ever
// written out, seldom enough that the record is not rewritten for every block.
constexpr std::uint64_t kPunchStep = 16 * 1024 * 1024;
// How often a download may split a stretch between two connections.
constexpr std::size_t kMostSplits = 64;
using ull = unsigned long long;

std::vector<ByteSpan> ReadWritten(const fs::path& file) {
  const auto text = ReadWholeFile(file);
  return text ? ParseWrittenRecord(*text) : std::vector<ByteSpan>{};
}

// Whole or not at all: a record cut short by a crash would point into bytes that never came.
void ReplaceFile(const fs::path& file, const std::string& text) {
  const fs::path temp = file.native() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
}

// A stretch of the body that one connection fills: [start, end), the bytes up to `reached` on disk.
struct Stretch {
  std::uint64_t start = 0;
  std::uint64_t reached = 0;
  std::uint64_t end = 0;
};

// The ranges record: the archive's size, then "<start> <reached> <end>" for each stretch.
void WriteStretches(const fs::path& file, std::uint64_t archive_size, const std::vector<Stretch>& stretches) {
  std::string text = std::to_string(archive_size) + "\n";
  for (const Stretch& s : stretches) {
    text += std::to_string(s.start) + " " + std::to_string(s.reached) + " " + std::to_string(s.end) + "\n";
  }
  ReplaceFile(file, text);
}

// Nothing unless the record is for an archive of this size and its stretches follow each other
// up to the end of the body.
std::optional<std::vector<Stretch>> ReadStretches(const fs::path& file, std::uint64_t archive_size,
                                                  std::uint64_t body_end) {
  std::ifstream in(file);
  unsigned long long size = 0;
  if (!(in >> size) || size != archive_size) return std::nullopt;
  std::vector<Stretch> out;
  unsigned long long start = 0, reached = 0, end = 0;
  while (in >> start >> reached >> end) {
    if (start > reached || reached > end || (!out.empty() && start != out.back().end)) return std::nullopt;
    out.push_back({start, reached, end});
  }
  if (!in.eof() || out.empty() || out.back().end != body_end) return std::nullopt;
  return out;
}

// Where the bytes on disk stop being complete: the first stretch that is not full.
std::uint64_t ContiguousEnd(const std::vector<Stretch>& stretches) {
  for (const Stretch& s : stretches) {
    if (s.reached < s.end) return s.reached;
  }
  return stretches.back().end;
}

// What is on disk of the archive: its first bytes up to where the stretches begin, and what each
// stretch has.
std::vector<ByteSpan> OnDisk(std::uint64_t have, const std::vector<Stretch>& stretches) {
  std::vector<ByteSpan> out{{0, stretches.empty() ? have : stretches.front().start}};
  for (const Stretch& s : stretches) out.push_back({s.start, s.reached});
  return out;
}

// [from, to) in equal stretches, as many as there are connections but none shorter than `shortest`.
std::vector<Stretch> SplitBody(std::uint64_t from, std::uint64_t to, int connections, std::uint64_t shortest) {
  const std::uint64_t length = to - from;
  const std::uint64_t most = std::max<std::uint64_t>(1, length / std::max<std::uint64_t>(1, shortest));
  const std::uint64_t count = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::max(connections, 1)), 1, most);
  std::vector<Stretch> out;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::uint64_t start = from + length * k / count;
    out.push_back({start, start, from + length * (k + 1) / count});
  }
  return out;
}

// The entries waiting for a writer, handed out in archive order.
class JobQueue {
 public:
  void Push(std::size_t job) {
    {
      std::lock_guard lock(lock_);
      jobs_.push_back(job);
    }
    ready_.notify_one();
  }
  void Close() {
    {
      std::lock_guard lock(lock_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // Nothing once the queue is closed and empty.
  std::optional<std::size_t> Pop() {
    std::unique_lock lock(lock_);
    ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return std::nullopt;
    const std::size_t job = jobs_.front();
    jobs_.pop_front();
    return job;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::size_t> jobs_;
  bool closed_ = false;
};

void PunchHole(int fd, std::uint64_t at, std::uint64_t length) {
  (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(length));
}

int PickWriters(int asked) {
  if (asked > 0) return asked;
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2U, 4U));
}

}  // namespace

std::optional<std::vector<PlannedEntry>> PlanZipTargets(const ZipDirectory& directory, const fs::path& dest,
                                                        bool strip) {
  std::optional<std::string> top;
  if (strip) {
    SharedTopFolder shared;
    for (const ZipDirEntry& e : directory.entries) {
      if (!shared.Add(e.name)) break;
    }
    top = shared.Result();
  }
  std::vector<PlannedEntry> plan(directory.entries.size());
  TargetClashes clashes(dest.native());
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ZipDirEntry& e = directory.entries[i];
    std::string_view name = e.name;
    if (top) name = StripTopFolder(name, *top);
    if (name.empty()) continue;
    const auto rel = SafeRelativeName(name);
    if (!rel || IsSymlinkMode(e.UnixMode())) return std::nullopt;
    std::string target = JoinBelow(dest, *rel);
    if (target.size() <= dest.native().size()) continue;  // "." names the destination itself
    if (const TargetClash clash = clashes.Add(target, e.IsDirectory()); clash != TargetClash::kNone) {
      LogLine("StreamInstall: '%s' refused: %s", e.name.c_str(), DescribeClash(clash));
      return std::nullopt;
    }
    plan[i] = {std::move(target), e.IsDirectory(), (e.UnixMode() & 0111) ? 0755U : 0644U};
  }
  return plan;
}

StreamInstall StreamInstallZip(std::string_view url_view, const fs::path& archive, const fs::path& dest_in,
                               const DownloadCallback& progress, const StreamInstallOptions& options) {
  const std::string url(url_view);
  const auto began = std::chrono::steady_clock::now();
  // Milliseconds since the call began: the log then shows when each connection started and ended.
  auto since = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  };
  const fs::path work = archive.native() + ".part";
  const fs::path done_file = archive.native() + ".part.done";
  const fs::path ranges_file = archive.native() + ".part.ranges";
  auto forget = [&] {
    RemoveQuietly(work);
    RemoveQuietly(done_file);
    RemoveQuietly(ranges_file);
  };
  std::error_code ec;
  const fs::path dest = fs::absolute(dest_in, ec).lexically_normal();
  if (ec) return StreamInstall::kFailed;

  FetchedDirectory fetched = FetchZipDirectory(url, nullptr);
  if (fetched.outcome == RangeOutcome::kNoRanges) {
    LogLine("StreamInstall: the server does not serve ranges url='%s'", url.c_str());
    // A ".part" filled in stretches is no beginning of the archive the one-stream path could go on from.
    if (fs::exists(ranges_file, ec)) forget();
    return StreamInstall::kNoRanges;
  }
  if (fetched.outcome != RangeOutcome::kOk) {
    if (!fetched.malformed) {
      LogLine("StreamInstall: the archive's directory could not be fetched url='%s'", url.c_str());
      return StreamInstall::kFailed;
    }
    forget();
    return StreamInstall::kRefused;
  }
  const ZipDirectory& dir = fetched.directory;
  auto plan = PlanZipTargets(dir, dest, options.strip);
  auto refuse = [&](const char* why) {
    LogLine("StreamInstall: archive refused (%s) url='%s'", why, url.c_str());
    forget();
    return StreamInstall::kRefused;
  };
  if (!plan) return refuse("an entry would leave the destination or clashes with another");

  // Files in archive order; of two entries for one file the later one wins, as in any unzip.
  std::vector<std::size_t> files;
  std::unordered_map<std::string, std::size_t> by_target;
  std::unordered_set<std::string> folders;
  SpaceTally tally;
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const PlannedEntry& p = (*plan)[i];
    const ZipDirEntry& e = dir.entries[i];
    if (p.target.empty()) continue;
    if (p.directory) {
      folders.insert(p.target);
      continue;
    }
    if (!SupportedZipMethod(e.method) || (e.flags & 0x1) != 0) return refuse("encrypted or unsupported method");
    folders.insert(p.target.substr(0, std::max<std::size_t>(p.target.rfind('/'), 1)));  // "/x" lies in "/"
    by_target[p.target] = i;
  }
  for (const auto& [target, index] : by_target) {
    files.push_back(index);
    tally.Add(target, dir.entries[index].size);
  }
  if (files.empty()) return refuse("no files");
  for (const auto& folder : folders) {
    if (by_target.contains(folder)) return refuse("a file and a folder of the same name");
  }
  std::sort(files.begin(), files.end(),
            [&](std::size_t a, std::size_t b) { return dir.entries[a].local_offset < dir.entries[b].local_offset; });

  // What an earlier call left: the archive's first bytes (or the stretches of several connections),
  // and how far their entries were written.
  std::uint64_t have = SizeOr0(work);
  std::vector<Stretch> stretches;
  if (fs::exists(ranges_file, ec)) {
    auto kept = ReadStretches(ranges_file, dir.archive_size, dir.offset);
    if (kept && have != 0) {
      stretches = std::move(*kept);
      have = ContiguousEnd(stretches);
    } else {
      LogLine("StreamInstall: the ranges record does not fit this archive, starting over url='%s'", url.c_str());
      forget();
      have = 0;
    }
  }
  if (have > dir.archive_size) {
    LogLine("StreamInstall: .part (%llu bytes) is larger than the archive (%llu), discarding", static_cast<ull>(have),
            static_cast<ull>(dir.archive_size));
    RemoveQuietly(work);
    have = 0;
  }
  std::vector<ByteSpan> written_before = ReadWritten(done_file);
  const std::vector<ByteSpan> came = JoinTouching(OnDisk(have, stretches));
  if (!std::ranges::all_of(written_before, [&](const ByteSpan& r) { return InsideOne(came, r); })) {
    // A record from a ".part" that was since removed or started over: it says nothing now.
    written_before.clear();
    RemoveQuietly(done_file);
  }
  if (have != 0) {
    std::uint64_t written_bytes = 0;
    for (const ByteSpan& r : written_before) written_bytes += r.end - r.begin;
    LogLine("StreamInstall: continuing from %llu bytes (entries of %llu bytes written) url='%s'",
            static_cast<ull>(have), static_cast<ull>(written_bytes), url.c_str());
  }
  if (!HasRoomFor(dest, tally.Needed())) return StreamInstall::kFailed;
  for (const auto& folder : folders) {
    if (!MakeFolder(folder)) {
      LogLine("StreamInstall: could not create the folder '%s'", folder.c_str());
      return StreamInstall::kFailed;
    }
  }

  const int write_fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int read_fd = write_fd < 0 ? -1 : ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
  if (read_fd < 0) {
    LogLine("StreamInstall: cannot open '%s' (0x%08X)", work.c_str(), static_cast<unsigned>(errno));
    if (write_fd >= 0) ::close(write_fd);
    return StreamInstall::kFailed;
  }

  std::vector<ByteSpan> spans;
  spans.reserve(files.size());
  for (const std::size_t i : files) spans.push_back({dir.entries[i].local_offset, dir.entries[i].span_end});
  std::mutex just_done_lock;
  std::vector<std::size_t> just_done;  // written, not yet counted
  auto mark_done = [&](std::size_t k) {
    std::lock_guard lock(just_done_lock);
    just_done.push_back(k);
  };
  std::atomic<bool> refused{false};
  std::atomic<bool> io_failed{false};
  JobQueue queue;
  std::vector<std::jthread> writers;
  for (int t = PickWriters(options.threads); t > 0; --t) {
    writers.emplace_back([&] {
      while (const auto job = queue.Pop()) {
        if (refused || io_failed) continue;
        const std::size_t index = files[*job];
        const ZipDirEntry& e = dir.entries[index];
        const PlannedEntry& p = (*plan)[index];
        switch (WriteZipEntry(read_fd, e.local_offset, e, p.target, p.mode, false)) {
          case EntryWrite::kWritten:
            mark_done(*job);
            break;
          case EntryWrite::kDisagrees:
            LogLine("StreamInstall: local header of '%s' disagrees with the central directory", e.name.c_str());
            refused = true;
            break;
          case EntryWrite::kDamaged:
            LogLine("StreamInstall: entry '%s' is damaged (size or CRC)", e.name.c_str());
            refused = true;
            break;
          case EntryWrite::kIoError:
            LogLine("StreamInstall: could not write '%s' (0x%08X)", p.target.c_str(), static_cast<unsigned>(errno));
            io_failed = true;
            break;
        }
      }
    });
  }
  // The bytes of entries already written are never read again: once the record says so, the
  // ".part" gives them back as a hole, so most of the archive never reaches the disk at all and
  // the install writes about what the files need. The ".part" keeps its size, which is what
  // resuming asks from.
  // Entries are written in whatever order their bytes come, so the written ones form runs; each
  // run's bytes are given back once the record of the runs is on disk.
  WrittenRuns written(spans);
  std::vector<ByteSpan> punched;  // the runs as last given back
  std::uint64_t unrecorded = 0;   // bytes of entries written since
  auto give_back_written = [&](bool final) {
    {
      std::lock_guard lock(just_done_lock);
      for (const std::size_t k : just_done) {
        written.Add(k);
        unrecorded += spans[k].end - spans[k].begin;
      }
      just_done.clear();
    }
    if (unrecorded == 0 || (!final && unrecorded < kPunchStep)) return;
    const std::vector<ByteSpan> runs = written.Bytes();
    ReplaceFile(done_file, WrittenRecordText(runs));  // first: a hole without its record would read as zeros
    unrecorded = 0;
    // Runs only grow and join: give back what each run has beyond the runs given back before.
    auto old = punched.begin();
    for (const ByteSpan& run : runs) {
      std::uint64_t at = run.begin;
      for (; old != punched.end() && old->begin < run.end; ++old) {
        if (old->begin > at) PunchHole(write_fd, at, old->begin - at);
        at = std::max(at, old->end);
      }
      if (run.end > at) PunchHole(write_fd, at, run.end - at);
    }
    punched = runs;
  };
  CoveredEntries covered(spans);
  // An entry goes to the writers once its bytes are on disk, in whichever stretch they came.
  auto release_ready = [&] {
    covered.Release(OnDisk(have, stretches), [&](std::size_t k) {
      if (InsideOne(written_before, spans[k])) {
        mark_done(k);  // written by an earlier call
      } else {
        queue.Push(k);
      }
    });
  };
  release_ready();

  bool paused = false;
  bool no_ranges = false;  // the archive's end came as a range, its body does not
  if (have < dir.offset) {
    if (stretches.empty()) stretches = SplitBody(have, dir.offset, options.connections, options.min_stretch);
    const bool recorded = stretches.size() > 1;
    // The record comes first: bytes past the contiguous part are only readable through it.
    if (recorded) WriteStretches(ranges_file, dir.archive_size, stretches);
    // The stretches, and room for those split off later: a connection that is done takes over
    // half of what is left of the longest stretch still coming, so the slowest connection does not
    // set the pace of the end.
    struct Slot {
      std::uint64_t start = 0;
      std::atomic<std::uint64_t> filled{0};
      std::atomic<std::uint64_t> end{0};
      std::atomic<bool> live{false};  // a connection is filling it
    };
    const std::size_t capacity = stretches.size() + kMostSplits;
    const std::unique_ptr<Slot[]> slots(new Slot[capacity]);
    std::size_t used = stretches.size();
    std::size_t running = 0;
    for (std::size_t i = 0; i < used; ++i) {
      slots[i].start = stretches[i].start;
      slots[i].filled = stretches[i].reached;
      slots[i].end = stretches[i].end;
      slots[i].live = stretches[i].reached < stretches[i].end;
      if (slots[i].live) ++running;
    }
    // Small: near the end one slow connection otherwise holds the whole install while the others
    // idle, and a connection going on with the next stretch costs only a round trip.
    const std::uint64_t shortest_half = std::max<std::uint64_t>(options.min_stretch / 32, kBlock);
    std::mutex split_lock;
    auto take_over = [&]() -> std::optional<std::size_t> {
      std::lock_guard lock(split_lock);
      if (used == capacity) return std::nullopt;
      std::size_t longest = capacity;
      std::uint64_t most = 0;
      for (std::size_t k = 0; k < used; ++k) {
        const std::uint64_t f = slots[k].filled, e = slots[k].end;
        if (slots[k].live && e > f && e - f > most) most = e - f, longest = k;
      }
      if (longest == capacity || most < 2 * shortest_half) return std::nullopt;
      Slot& from = slots[longest];
      Slot& taken = slots[used];
      const std::uint64_t middle = from.filled + most / 2;
      taken.start = middle;
      taken.filled = middle;
      taken.end = from.end.load();
      taken.live = true;
      from.end = middle;  // its connection stops there; a block it already has past it is the same bytes
      LogLine("StreamInstall: a free connection takes over bytes %llu-%llu", static_cast<ull>(middle),
              static_cast<ull>(taken.end.load() - 1));
      return used++;
    };

    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> open_error{0};
    // Whichever connection has just written a block hands it on (progress, entries whose bytes are
    // complete, the record), one at a time, before it reads the next: with one connection that is
    // the order of a plain download, and a pause holds within a block.
    std::mutex turn;
    auto recorded_at = std::chrono::steady_clock::now();
    auto hand_on = [&] {
      {
        std::lock_guard lock(split_lock);
        stretches.resize(used);
        for (std::size_t k = 0; k < used; ++k) {
          const std::uint64_t end = slots[k].end;
          stretches[k] = {slots[k].start, std::min<std::uint64_t>(slots[k].filled, end), end};
        }
      }
      std::sort(stretches.begin(), stretches.end(),
                [](const Stretch& x, const Stretch& y) { return x.start < y.start; });
      have = ContiguousEnd(stretches);
      if (progress) {
        std::uint64_t on_disk = stretches.front().start;
        for (const Stretch& st : stretches) on_disk += st.reached - st.start;
        progress(on_disk, dir.offset);
      }
      release_ready();
      give_back_written(false);
      if (recorded && std::chrono::steady_clock::now() - recorded_at > std::chrono::seconds(1)) {
        WriteStretches(ranges_file, dir.archive_size, stretches);
        recorded_at = std::chrono::steady_clock::now();
      }
    };
    std::atomic<bool> pause_seen{false};
    std::atomic<bool> whole_only{false};
    // Fills one slot; false when the connection failed or was told to stop.
    // `connection`: the request the last stretch of this thread finished on (or the directory's),
    // taken over so the connection goes on warm; on a complete stretch it holds this one's.
    auto fill = [&](Slot& slot, std::vector<char>& block, std::unique_ptr<platform::HttpRequest>& connection) {
      std::uint64_t at = slot.filled;
      const std::uint64_t from = at;
      const long long asked = since();
      OpenedRange body = OpenRange(url, std::to_string(at) + "-" + std::to_string(slot.end - 1),
                                   static_cast<unsigned>(running), std::move(connection));
      if (body.outcome != RangeOutcome::kOk || body.total != dir.archive_size) {
        LogLine("StreamInstall: body request failed (HTTP %u, 0x%08X) url='%s'", body.status, body.error, url.c_str());
        if (body.outcome == RangeOutcome::kNoRanges) whole_only = true;
        std::uint32_t none = 0;
        if (body.error != 0) open_error.compare_exchange_strong(none, body.error);
        return false;
      }
      LogLine("StreamInstall: bytes %llu-%llu asked at %lld ms, answered at %lld ms", static_cast<ull>(from),
              static_cast<ull>(slot.end.load() - 1), asked, since());
      body.request->StopWhen(options.pause);  // a pause ends the read of a block half-filled
      for (;;) {
        if (options.pause && *options.pause) {
          pause_seen = true;
          stop = true;
        }
        if (stop || refused || io_failed) return false;
        const std::uint64_t end = slot.end;
        if (at >= end) {
          LogLine("StreamInstall: bytes %llu-%llu done at %lld ms", static_cast<ull>(from), static_cast<ull>(end - 1),
                  since());
          // Cut short by a take-over, the rest of its answer is still on the way: not reusable.
          if (end == body.last + 1) connection = std::move(body.request);
          return true;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - at));
        const std::size_t n = body.request->Read(std::span(block).first(want));
        if (n == 0 && options.pause && *options.pause) {
          pause_seen = true;
          stop = true;
          return false;
        }
        if (n == 0) {
          LogLine("StreamInstall: transfer cut at %llu of %llu bytes (0x%08X) url='%s'", static_cast<ull>(at),
                  static_cast<ull>(end), body.request->Error(), url.c_str());
          return false;
        }
        if (!WriteAllAt(write_fd, block.data(), n, at)) {
          LogLine("StreamInstall: WriteFile failed (0x%08X) dest='%s'", static_cast<unsigned>(errno), work.c_str());
          io_failed = true;
          return false;
        }
        at += n;
        slot.filled.store(at, std::memory_order_release);
        std::lock_guard lock(turn);
        hand_on();
      }
    };
    auto fetch = [&](std::size_t i, std::unique_ptr<platform::HttpRequest> connection) {
      std::vector<char> block(kBlock);
      for (;;) {
        const bool complete = fill(slots[i], block, connection);
        slots[i].live = false;
        if (!complete) return;
        const auto half = take_over();
        if (!half) return;
        i = *half;
      }
    };
    {
      std::vector<std::jthread> readers;
      for (std::size_t i = 0; i < used; ++i) {
        if (slots[i].live) readers.emplace_back(fetch, i, std::move(fetched.connection));
      }
    }
    hand_on();
    paused = pause_seen;
    no_ranges = whole_only;
    if (recorded) {
      if (have >= dir.offset) {
        RemoveQuietly(ranges_file);
      } else {
        WriteStretches(ranges_file, dir.archive_size, stretches);
      }
    }
    if (open_error != 0) {
      ShowDownloadFailedBox(
          Format("Network error (WinHTTP 0x%08X).\nCheck your internet connection and try again.", open_error.load()));
    }
  } else if (progress) {
    progress(have, dir.offset);
  }
  queue.Close();
  if (have >= dir.offset && !refused && !io_failed && options.on_body_complete) options.on_body_complete();
  writers.clear();  // joins: every entry whose bytes came is written (or failed) now
  if (!refused) give_back_written(true);
  ::close(write_fd);
  ::close(read_fd);

  if (refused) return refuse("an entry disagrees with the directory or is damaged");
  if (written.Count() == files.size() && !io_failed) {
    forget();
    LogLine("StreamInstall: installed %zu files (%llu bytes of archive) dest='%s'", files.size(),
            static_cast<ull>(dir.archive_size), dest.c_str());
    return StreamInstall::kInstalled;
  }
  if (paused) return StreamInstall::kPaused;
  if (no_ranges) {
    // The usual path downloads into the same ".part" from its size on: stretches with holes
    // between them would read as the archive's first bytes there.
    forget();
    return StreamInstall::kNoRanges;
  }
  return StreamInstall::kFailed;
}
