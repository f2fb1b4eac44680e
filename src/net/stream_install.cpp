#include "net/stream_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/atomic_file.h"
#include "base/file_sync.h"
#include "base/log.h"
#include "base/text.h"
#include "net/body_stretches.h"
#include "net/covered_entries.h"
#include "net/crc32.h"
#include "net/extract_space.h"
#include "net/fd_io.h"
#include "net/file_tree.h"
#include "net/install_record.h"
#include "net/job_queue.h"
#include "net/part_files.h"
#include "net/range_fetch.h"
#include "net/target_clash.h"
#include "net/zip_entry_name.h"
#include "net/zip_entry_writer.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 128 * 1024;
// How much written archive is given back at a time, and how many new bytes come before the record
// vouches for them: often enough that little of the archive is ever written out and a crash costs
// little, seldom enough that the record (and the syncs before it) is not rewritten for every block.
constexpr std::uint64_t kRecordStep = 16 * 1024 * 1024;
// How often the record is brought up to date at the least while bytes come.
constexpr auto kRecordEvery = std::chrono::seconds(1);
// How often a download may split a stretch between two connections.
constexpr std::size_t kMostSplits = 64;
// How often the bytes of a connection that got the whole archive instead of its range are asked
// for again by another connection.
constexpr int kMostRetakes = 3;
using ull = unsigned long long;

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

namespace {

enum class Filled { kComplete, kStopped, kWholeArchive };

// Whether `file` holds `size` bytes with this CRC-32: an entry written before a crash, checked.
bool FileIsWhole(const std::string& file, std::uint64_t size, std::uint32_t crc) {
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  std::vector<char> block(1 << 20);
  std::uint64_t seen = 0;
  std::uint32_t sum = 0;
  for (;;) {
    const ssize_t n = ::read(fd.Get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    sum = Crc32(sum, block.data(), static_cast<std::size_t>(n));
    seen += static_cast<std::uint64_t>(n);
  }
  return seen == size && sum == crc;
}

// A write that failed for want of space: the player can fix it.
bool OutOfSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

StreamInstall InstallOnce(const std::string& url, const PartFiles& files, const fs::path& dest,
                          const DownloadCallback& progress, const StreamInstallOptions& options, bool* changed_midway) {
  const auto began = std::chrono::steady_clock::now();
  // Milliseconds since the call began: the log then shows when each connection started and ended.
  auto since = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  };

  FetchedDirectory fetched = FetchZipDirectory(url, nullptr);
  if (fetched.outcome == RangeOutcome::kNoRanges) {
    LogLine("StreamInstall: the server does not serve ranges url='%s'", url.c_str());
    // A ".part" filled in stretches is no beginning of the archive the one-stream path could go on from.
    if (files.Stretched()) files.Forget();
    return StreamInstall::kNoRanges;
  }
  if (fetched.outcome != RangeOutcome::kOk) {
    if (!fetched.malformed) {
      LogLine("StreamInstall: the archive's directory could not be fetched url='%s'", url.c_str());
      return StreamInstall::kFailed;
    }
    files.Forget();
    return StreamInstall::kRefused;
  }
  const ZipDirectory& dir = fetched.directory;
  auto plan = PlanZipTargets(dir, dest, options.strip);
  auto refuse = [&](const char* why) {
    LogLine("StreamInstall: archive refused (%s) url='%s'", why, url.c_str());
    files.Forget();
    return StreamInstall::kRefused;
  };
  if (!plan) return refuse("an entry would leave the destination or clashes with another");

  // Files in archive order; of two entries for one file the later one wins, as in any unzip.
  std::vector<std::size_t> entries;
  std::unordered_map<std::string, std::size_t> by_target;
  std::unordered_set<std::string> folders;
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
  for (const auto& [target, index] : by_target) entries.push_back(index);
  if (entries.empty()) return refuse("no files");
  for (const auto& folder : folders) {
    if (by_target.contains(folder)) return refuse("a file and a folder of the same name");
  }
  std::sort(entries.begin(), entries.end(),
            [&](std::size_t a, std::size_t b) { return dir.entries[a].local_offset < dir.entries[b].local_offset; });
  std::vector<ByteSpan> spans;
  spans.reserve(entries.size());
  for (const std::size_t i : entries) spans.push_back({dir.entries[i].local_offset, dir.entries[i].span_end});

  InstallRecord record = LoadRecord(files, dir, fetched.identity, url);
  for (const auto& folder : folders) {
    if (!MakeFolder(folder)) {
      LogLine("StreamInstall: could not create the folder '%s'", folder.c_str());
      return StreamInstall::kFailed;
    }
  }
  const platform::UniqueFd write_fd(::open(files.work.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const platform::UniqueFd read_fd(::open(files.work.c_str(), O_RDONLY | O_CLOEXEC));
  const platform::UniqueFd dest_fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (write_fd.Get() < 0 || read_fd.Get() < 0 || dest_fd.Get() < 0) {
    LogLine("StreamInstall: cannot open '%s' (0x%08X)", files.work.c_str(), static_cast<unsigned>(errno));
    return StreamInstall::kFailed;
  }
  KeepWhatFits(record, dir.offset, read_fd.Get(), spans, [&](std::size_t k) {
    const ZipDirEntry& e = dir.entries[entries[k]];
    return FileIsWhole((*plan)[entries[k]].target, e.size, e.crc);
  });
  const std::vector<ByteSpan> written_before = record.written;
  {
    std::uint64_t on_disk = 0, written_bytes = 0;
    for (const ByteSpan& h : record.have) on_disk += h.end - h.begin;
    for (const ByteSpan& r : written_before) written_bytes += r.end - r.begin;
    if (on_disk != 0) {
      LogLine("StreamInstall: continuing with %llu bytes on disk (entries of %llu bytes written) url='%s'",
              static_cast<ull>(on_disk), static_cast<ull>(written_bytes), url.c_str());
    }
  }
  std::vector<Stretch> stretches = PlanStretches(record.have, dir.offset, options.connections, options.min_stretch);
  // The space still needed: the files not yet written, and what the ".part" has still to take at
  // the most at once. Its bytes are given back as their entries are written, so that is not the
  // archive but the entries in flight: each connection's entry still coming, the entries waiting
  // for a writer, and the written ones whose bytes the record has not let go yet.
  std::uint64_t largest_entry = 0;
  for (const ByteSpan& e : spans) largest_entry = std::max(largest_entry, e.end - e.begin);
  const std::uint64_t in_flight =
      2 * kRecordStep + static_cast<std::uint64_t>(std::max(options.connections, 1)) * largest_entry;
  auto space_needed = [&](std::span<const ByteSpan> have, std::span<const ByteSpan> written) {
    SpaceTally tally;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (!InsideOne(written, spans[k])) tally.Add((*plan)[entries[k]].target, dir.entries[entries[k]].size);
    }
    std::uint64_t to_come = 0;
    for (const ByteSpan& g : Gaps(have, dir.offset)) to_come += g.end - g.begin;
    const std::uint64_t part = std::min(to_come, in_flight);
    struct stat at_dest {
    }, at_part{};
    const bool one_disk = ::fstat(dest_fd.Get(), &at_dest) == 0 && ::fstat(write_fd.Get(), &at_part) == 0 &&
                          at_dest.st_dev == at_part.st_dev;
    if (one_disk) return HasRoomFor(dest, tally.Needed() > UINT64_MAX - part ? UINT64_MAX : tally.Needed() + part);
    return HasRoomFor(dest, tally.Needed()) && HasRoomFor(files.work.parent_path(), part);
  };
  if (!space_needed(record.have, record.written)) return StreamInstall::kFailed;
  // From here on the ".part" is read only through the record: it must exist before the first byte.
  if (!WriteFileAtomic(files.record, InstallRecordText(record))) {
    const int error = errno;
    LogLine("StreamInstall: cannot write '%s' (0x%08X)", files.record.c_str(), static_cast<unsigned>(error));
    if (OutOfSpace(error)) (void)space_needed(record.have, record.written);
    return StreamInstall::kFailed;
  }
  RemoveQuietly(files.old_done);
  RemoveQuietly(files.old_ranges);
  // The connections read it while the recorder rewrites the record: a copy of its own.
  const std::string identity = record.identity;

  std::mutex just_done_lock;
  std::vector<std::size_t> just_done;  // written, not yet counted
  std::uint64_t unrecorded = 0;        // bytes of entries written since the last record
  std::condition_variable record_due;
  bool record_urgent = false;
  std::atomic<std::uint64_t> recorded_bytes{0};  // of the body, as the record on disk has them
  auto hurry_record = [&] {
    if (!record_urgent) {
      record_urgent = true;
      record_due.notify_one();
    }
  };
  auto mark_done = [&](std::size_t k) {
    std::lock_guard lock(just_done_lock);
    just_done.push_back(k);
    unrecorded += spans[k].end - spans[k].begin;
    if (unrecorded >= kRecordStep) hurry_record();
  };
  std::atomic<bool> refused{false};
  std::atomic<bool> io_failed{false};
  std::atomic<int> write_error{0};
  JobQueue queue;
  std::vector<std::jthread> writers;
  for (int t = PickWriters(options.threads); t > 0; --t) {
    writers.emplace_back([&] {
      while (const auto job = queue.Pop()) {
        if (refused || io_failed) continue;
        const std::size_t index = entries[*job];
        const ZipDirEntry& e = dir.entries[index];
        const PlannedEntry& p = (*plan)[index];
        switch (WriteZipEntry(read_fd.Get(), e.local_offset, e, p.target, p.mode, false)) {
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
          case EntryWrite::kIoError: {
            const int error = errno;
            LogLine("StreamInstall: could not write '%s' (0x%08X)", p.target.c_str(), static_cast<unsigned>(error));
            int none = 0;
            write_error.compare_exchange_strong(none, error);
            io_failed = true;
            break;
          }
        }
      }
    });
  }

  // The stretches, and room for those split off later: a connection that is done takes over half
  // of what is left of the longest stretch still coming, so the slowest connection does not set
  // the pace of the end.
  struct Slot {
    std::uint64_t start = 0;
    std::atomic<std::uint64_t> filled{0};
    std::atomic<std::uint64_t> end{0};
    std::atomic<bool> live{false};  // a connection is filling it
    bool retake = false;            // its connection got the whole archive: another may go on with it
    int retaken = 0;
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
  std::mutex split_lock;
  // The stretches as the slots have them now, in archive order.
  auto snapshot = [&] {
    std::vector<Stretch> now;
    {
      std::lock_guard lock(split_lock);
      now.resize(used);
      for (std::size_t k = 0; k < used; ++k) {
        const std::uint64_t end = slots[k].end;
        now[k] = {slots[k].start, std::min<std::uint64_t>(slots[k].filled, end), end};
      }
    }
    std::sort(now.begin(), now.end(), [](const Stretch& x, const Stretch& y) { return x.start < y.start; });
    return now;
  };

  // The record is brought up to date off the connections' path (a sync takes a while). Bytes and
  // files first reach the disk, then the record that vouches for them is written, and only then
  // are the bytes of written entries given back: at every moment the record on disk is true.
  WrittenRuns written(spans);
  std::vector<ByteSpan> punched;  // the runs as last given back
  std::mutex record_lock;
  bool record_failed = false;
  auto bring_record_up_to_date = [&] {
    std::lock_guard one_at_a_time(record_lock);
    {
      std::lock_guard lock(just_done_lock);
      for (const std::size_t k : just_done) written.Add(k);
      just_done.clear();
      unrecorded = 0;
      record_urgent = false;
    }
    // Taken after the written entries: every byte they were written from is in it.
    const std::vector<ByteSpan> have = OnDisk(snapshot());
    const std::vector<ByteSpan> runs = written.Bytes();
    const bool new_entries = runs.size() != record.written.size() ||
                             !std::equal(runs.begin(), runs.end(), record.written.begin(),
                                         [](auto& x, auto& y) { return x.begin == y.begin && x.end == y.end; });
    const bool new_bytes = have.size() != record.have.size() ||
                           !std::equal(have.begin(), have.end(), record.have.begin(),
                                       [](auto& x, auto& y) { return x.begin == y.begin && x.end == y.end; });
    if (!new_entries && !new_bytes) return;
    auto write_record = [&](const InstallRecord& next) {
      if (WriteFileAtomic(files.record, InstallRecordText(next))) return true;
      // The record on disk stays as it was, true for less than is here: nothing is given back.
      if (!record_failed) {
        LogLine("StreamInstall: cannot write '%s' (0x%08X)", files.record.c_str(), static_cast<unsigned>(errno));
      }
      int none = 0;
      write_error.compare_exchange_strong(none, errno);
      record_failed = true;
      return false;
    };
    // Runs only grow and join: give back what each run has beyond the runs given back before.
    auto give_back = [&] {
      auto old = punched.begin();
      for (const ByteSpan& run : runs) {
        std::uint64_t at = run.begin;
        for (; old != punched.end() && old->begin < run.end; ++old) {
          if (old->begin > at) PunchHole(write_fd.Get(), at, old->begin - at);
          at = std::max(at, old->end);
        }
        if (run.end > at) PunchHole(write_fd.Get(), at, run.end - at);
      }
      punched = runs;
    };
    std::vector<ByteSpan> fresh = runs;  // entries written since the record on disk
    for (const ByteSpan& old : record.written) fresh = Without(fresh, old);
    if (options.durable && !fresh.empty()) {
      // Their bytes go back before the sync, so the ".part"'s copy of them never reaches the disk,
      // under a record that has their files checked on the next start instead.
      InstallRecord before{dir.archive_size, identity, record.have, record.written, fresh};
      for (const ByteSpan& f : fresh) before.have = Without(before.have, f);
      if (!write_record(before)) return;
      record = std::move(before);
      give_back();
    }
    if (options.durable && (!SyncFileData(write_fd.Get()) || (new_entries && !SyncFileSystem(dest_fd.Get())))) {
      int none = 0;
      write_error.compare_exchange_strong(none, errno);
      record_failed = true;
      return;
    }
    InstallRecord next{dir.archive_size, identity, have, runs, {}};
    if (!write_record(next)) return;
    record = std::move(next);
    std::uint64_t recorded = 0;
    for (const ByteSpan& h : have) recorded += h.end - h.begin;
    recorded_bytes = recorded;
    give_back();
  };
  bool recorder_stop = false;
  std::jthread recorder([&] {
    std::unique_lock lock(just_done_lock);
    while (!recorder_stop) {
      record_due.wait_for(lock, kRecordEvery, [&] { return recorder_stop || record_urgent; });
      if (recorder_stop) break;
      lock.unlock();
      bring_record_up_to_date();
      lock.lock();
    }
  });
  auto stop_recorder = [&] {
    {
      std::lock_guard lock(just_done_lock);
      recorder_stop = true;
    }
    record_due.notify_one();
    if (recorder.joinable()) recorder.join();
  };

  CoveredEntries covered(spans);
  // An entry goes to the writers once its bytes are on disk, in whichever stretch they came.
  auto release_ready = [&] {
    covered.Release(OnDisk(stretches), [&](std::size_t k) {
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
  if (ContiguousEnd(stretches) < dir.offset) {
    // Small: near the end one slow connection otherwise holds the whole install while the others
    // idle, and a connection going on with the next stretch costs only a round trip.
    const std::uint64_t shortest_half = std::max<std::uint64_t>(options.min_stretch / 32, kBlock);
    auto take_over = [&]() -> std::optional<std::size_t> {
      std::lock_guard lock(split_lock);
      // First the bytes of a connection that got the whole archive instead of its range.
      for (std::size_t k = 0; k < used; ++k) {
        Slot& dropped = slots[k];
        if (dropped.retake && !dropped.live && dropped.filled < dropped.end && dropped.retaken < kMostRetakes) {
          dropped.retake = false;
          ++dropped.retaken;
          dropped.live = true;
          LogLine("StreamInstall: a free connection goes on with bytes %llu-%llu", static_cast<ull>(dropped.filled),
                  static_cast<ull>(dropped.end - 1));
          return k;
        }
      }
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
    // complete), one at a time, before it reads the next: with one connection that is the order of
    // a plain download, and a pause holds within a block.
    std::mutex turn;
    auto hand_on = [&] {
      stretches = snapshot();
      std::uint64_t on_disk = 0;
      for (const Stretch& st : stretches) on_disk += st.reached - st.start;
      if (progress) progress(on_disk, dir.offset);
      release_ready();
      if (on_disk - std::min<std::uint64_t>(on_disk, recorded_bytes) >= kRecordStep) {
        std::lock_guard lock(just_done_lock);
        hurry_record();
      }
    };
    std::atomic<bool> pause_seen{false};
    std::atomic<bool> whole_seen{false};  // a body request was answered with the whole archive
    std::atomic<bool> range_seen{false};  // and one with its range
    std::atomic<bool> short_logged{false};
    // Whether an answer names another archive than the one the record is for.
    auto other_archive = [&](const OpenedRange& answer) {
      if (answer.identity.empty() || identity.empty() || answer.identity == identity) return false;
      LogLine("StreamInstall: the archive on the server changed during the download (was %s, now %s) url='%s'",
              identity.c_str(), answer.identity.c_str(), url.c_str());
      *changed_midway = true;
      stop = true;
      return true;
    };
    // Fills one slot: kComplete, or why the connection stopped.
    // `connection`: the request the last stretch of this thread finished on (or the directory's),
    // taken over so the connection goes on warm; on a complete stretch it holds this one's.
    auto fill = [&](Slot& slot, std::vector<char>& block,
                    std::unique_ptr<platform::HttpRequest>& connection) -> Filled {
      std::uint64_t at = slot.filled;
      const std::uint64_t from = at;
      // One request per pass: a server that caps its ranges' length answers a piece at a time.
      for (bool first = true;; first = false) {
        const long long asked = since();
        OpenedRange body = OpenRange(url, std::to_string(at) + "-" + std::to_string(slot.end - 1),
                                     static_cast<unsigned>(running), std::move(connection), identity);
        if (other_archive(body)) return Filled::kStopped;
        if (body.outcome == RangeOutcome::kNoRanges) {
          LogLine(
              "StreamInstall: bytes %llu-%llu were answered with the whole archive (HTTP 200); this connection "
              "stops url='%s'",
              static_cast<ull>(at), static_cast<ull>(slot.end.load() - 1), url.c_str());
          whole_seen = true;
          return Filled::kWholeArchive;
        }
        if (body.outcome != RangeOutcome::kOk || body.total != dir.archive_size) {
          LogLine("StreamInstall: body request failed (HTTP %u, 0x%08X) url='%s'", body.status, body.error,
                  url.c_str());
          std::uint32_t none = 0;
          if (body.error != 0) open_error.compare_exchange_strong(none, body.error);
          return Filled::kStopped;
        }
        range_seen = true;
        body.request->StopWhen(options.pause);  // a pause ends the read of a block half-filled
        if (first) {
          LogLine("StreamInstall: bytes %llu-%llu asked at %lld ms, answered at %lld ms", static_cast<ull>(from),
                  static_cast<ull>(slot.end.load() - 1), asked, since());
        }
        if (body.last + 1 < slot.end && !short_logged.exchange(true)) {
          LogLine(
              "StreamInstall: the server answers ranges of at most %llu bytes; each connection goes on from "
              "where an answer stops url='%s'",
              static_cast<ull>(body.last + 1 - body.first), url.c_str());
        }
        for (;;) {
          if (options.pause && *options.pause) {
            pause_seen = true;
            stop = true;
          }
          if (stop || refused || io_failed) return Filled::kStopped;
          const std::uint64_t end = slot.end;
          if (at >= end) {
            LogLine("StreamInstall: bytes %llu-%llu done at %lld ms", static_cast<ull>(from), static_cast<ull>(end - 1),
                    since());
            // Cut short by a take-over, the rest of its answer is still on the way: not reusable.
            if (end == body.last + 1) connection = std::move(body.request);
            return Filled::kComplete;
          }
          if (at > body.last) break;  // this answer is done, the stretch is not
          const std::size_t want =
              static_cast<std::size_t>(std::min<std::uint64_t>({block.size(), end - at, body.last + 1 - at}));
          const std::size_t n = body.request->Read(std::span(block).first(want));
          if (n == 0 && options.pause && *options.pause) {
            pause_seen = true;
            stop = true;
            return Filled::kStopped;
          }
          if (n == 0) {
            LogLine("StreamInstall: transfer cut at %llu of %llu bytes (0x%08X) url='%s'", static_cast<ull>(at),
                    static_cast<ull>(end), body.request->Error(), url.c_str());
            return Filled::kStopped;
          }
          if (!WriteAllAt(write_fd.Get(), block.data(), n, at)) {
            const int error = errno;
            LogLine("StreamInstall: WriteFile failed (0x%08X) dest='%s'", static_cast<unsigned>(error),
                    files.work.c_str());
            int none = 0;
            write_error.compare_exchange_strong(none, error);
            io_failed = true;
            return Filled::kStopped;
          }
          at += n;
          slot.filled.store(at, std::memory_order_release);
          std::lock_guard lock(turn);
          hand_on();
        }
        connection = std::move(body.request);  // read to its end: the next piece goes on over it
      }
    };
    auto fetch = [&](std::size_t i, std::unique_ptr<platform::HttpRequest> connection) {
      std::vector<char> block(kBlock);
      for (;;) {
        const Filled filled = fill(slots[i], block, connection);
        {
          std::lock_guard lock(split_lock);
          slots[i].live = false;
          slots[i].retake = filled == Filled::kWholeArchive;
        }
        if (filled != Filled::kComplete) return;
        const auto next = take_over();
        if (!next) return;
        i = *next;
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
    no_ranges = whole_seen && !range_seen && !*changed_midway;
    if (open_error != 0) {
      ShowDownloadFailedBox(
          Format("Network error (WinHTTP 0x%08X).\nCheck your internet connection and try again.", open_error.load()));
    }
  } else if (progress) {
    progress(dir.offset, dir.offset);
  }
  const bool body_complete = ContiguousEnd(stretches) >= dir.offset;
  queue.Close();
  if (body_complete && !refused && !io_failed && options.on_body_complete) options.on_body_complete();
  writers.clear();  // joins: every entry whose bytes came is written (or failed) now
  stop_recorder();
  if (!refused) bring_record_up_to_date();

  if (refused) return refuse("an entry disagrees with the directory or is damaged");
  if (written.Count() == entries.size() && !io_failed) {
    // The caller marks the client installed next: its files must be on disk before that mark is.
    if (options.durable && !SyncFileSystem(dest_fd.Get())) {
      LogLine("StreamInstall: the installed files could not be synced (0x%08X) dest='%s'", static_cast<unsigned>(errno),
              dest.c_str());
      return StreamInstall::kFailed;
    }
    files.Forget();
    LogLine("StreamInstall: installed %zu files (%llu bytes of archive) dest='%s'", entries.size(),
            static_cast<ull>(dir.archive_size), dest.c_str());
    return StreamInstall::kInstalled;
  }
  if (OutOfSpace(write_error)) {
    LogLine("StreamInstall: the disk is full; the download so far is kept dest='%s'", dest.c_str());
    (void)space_needed(record.have, record.written);
  }
  if (*changed_midway) return StreamInstall::kFailed;
  if (paused) return StreamInstall::kPaused;
  if (no_ranges) {
    // The usual path downloads into the same ".part" from its size on: stretches with holes
    // between them would read as the archive's first bytes there.
    files.Forget();
    return StreamInstall::kNoRanges;
  }
  return StreamInstall::kFailed;
}

}  // namespace

StreamInstall StreamInstallZip(std::string_view url_view, const fs::path& archive, const fs::path& dest_in,
                               const DownloadCallback& progress, const StreamInstallOptions& options) {
  const std::string url(url_view);
  std::error_code ec;
  const fs::path dest = fs::absolute(dest_in, ec).lexically_normal();
  if (ec) return StreamInstall::kFailed;
  const PartFiles files(archive);
  bool changed = false;
  const StreamInstall result = InstallOnce(url, files, dest, progress, options, &changed);
  if (!changed) return result;
  // The archive changed while it came: the next attempt finds its new identity, forgets the old
  // bytes and tells the player.
  return InstallOnce(url, files, dest, progress, options, &changed);
}
