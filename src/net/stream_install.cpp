#include "net/stream_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "net/extract_space.h"
#include "net/fd_io.h"
#include "net/file_tree.h"
#include "net/range_fetch.h"
#include "net/zip_entry_name.h"
#include "net/zip_entry_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 128 * 1024;
// How much written archive is given back at a time: often enough that little of it is ever
// written out, seldom enough that the record is not rewritten for every block.
constexpr std::uint64_t kPunchStep = 16 * 1024 * 1024;
using ull = unsigned long long;

std::uint64_t ReadWatermark(const fs::path& file) {
  std::ifstream in(file);
  unsigned long long value = 0;
  if (!(in >> value)) return 0;
  return value;
}

void WriteWatermark(const fs::path& file, std::uint64_t value) {
  const fs::path temp = file.native() + ".new";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << value << '\n';
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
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
  for (std::size_t i = 0; i < directory.entries.size(); ++i) {
    const ZipDirEntry& e = directory.entries[i];
    std::string_view name = e.name;
    if (top) name = StripTopFolder(name, *top);
    if (name.empty()) continue;
    const auto rel = SafeRelativeName(name);
    if (!rel || IsSymlinkMode(e.UnixMode())) return std::nullopt;
    fs::path target = (dest / fs::path(*rel).relative_path()).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();
    if (target.native().size() <= dest.native().size()) continue;  // "." names the destination itself
    plan[i] = {std::move(target), e.IsDirectory(), (e.UnixMode() & 0111) ? 0755U : 0644U};
  }
  return plan;
}

StreamInstall StreamInstallZip(std::string_view url_view, const fs::path& archive, const fs::path& dest_in,
                               const DownloadCallback& progress, const StreamInstallOptions& options) {
  const std::string url(url_view);
  const fs::path work = archive.native() + ".part";
  const fs::path done_file = archive.native() + ".part.done";
  std::error_code ec;
  const fs::path dest = fs::absolute(dest_in, ec).lexically_normal();
  if (ec) return StreamInstall::kFailed;

  FetchedDirectory fetched = FetchZipDirectory(url, nullptr);
  if (fetched.outcome == RangeOutcome::kNoRanges) {
    LogLine("StreamInstall: the server does not serve ranges url='%s'", url.c_str());
    return StreamInstall::kNoRanges;
  }
  if (fetched.outcome != RangeOutcome::kOk) {
    if (!fetched.malformed) return StreamInstall::kFailed;
    RemoveQuietly(work);
    RemoveQuietly(done_file);
    return StreamInstall::kRefused;
  }
  const ZipDirectory& dir = fetched.directory;
  auto plan = PlanZipTargets(dir, dest, options.strip);
  auto refuse = [&](const char* why) {
    LogLine("StreamInstall: archive refused (%s) url='%s'", why, url.c_str());
    RemoveQuietly(work);
    RemoveQuietly(done_file);
    return StreamInstall::kRefused;
  };
  if (!plan) return refuse("an entry would leave the destination");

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
      folders.insert(p.target.native());
      continue;
    }
    if (!SupportedZipMethod(e.method) || (e.flags & 0x1) != 0) return refuse("encrypted or unsupported method");
    folders.insert(p.target.parent_path().native());
    by_target[p.target.native()] = i;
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

  // What an earlier call left: the archive's first bytes, and how far their entries were written.
  std::uint64_t have = SizeOr0(work);
  if (have > dir.archive_size) {
    LogLine("StreamInstall: .part (%llu bytes) is larger than the archive (%llu), discarding", static_cast<ull>(have),
            static_cast<ull>(dir.archive_size));
    RemoveQuietly(work);
    have = 0;
  }
  std::uint64_t watermark = ReadWatermark(done_file);
  if (watermark > have) {
    // A record from a ".part" that was since removed or started over: it says nothing now.
    watermark = 0;
    RemoveQuietly(done_file);
  }
  if (have != 0) {
    LogLine("StreamInstall: continuing from %llu bytes (entries written up to %llu) url='%s'", static_cast<ull>(have),
            static_cast<ull>(watermark), url.c_str());
  }
  if (!HasRoomFor(dest, tally.Needed())) return StreamInstall::kFailed;
  for (const auto& folder : folders) {
    if (!MakeFolder(folder)) {
      LogLine("StreamInstall: could not create the folder '%s'", folder.c_str());
      return StreamInstall::kFailed;
    }
  }

  const int write_fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int read_fd = write_fd < 0 ? -1 : ::open(work.c_str(), O_RDONLY | O_CLOEXEC);
  if (read_fd < 0) {
    LogLine("StreamInstall: cannot open '%s' (0x%08X)", work.c_str(), static_cast<unsigned>(errno));
    if (write_fd >= 0) ::close(write_fd);
    return StreamInstall::kFailed;
  }

  const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[files.size()]());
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
            done[*job].store(true, std::memory_order_release);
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
  std::size_t finished = 0;
  std::uint64_t reached = watermark;
  std::uint64_t punched = 0;
  auto give_back_written = [&](bool final) {
    while (finished < files.size() && done[finished].load(std::memory_order_acquire)) {
      reached = dir.entries[files[finished++]].span_end;
    }
    if (reached <= punched || (!final && reached - punched < kPunchStep)) return;
    WriteWatermark(done_file, reached);  // first: a hole without its record would read as zeros
    if (::fallocate(write_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(punched),
                    static_cast<off_t>(reached - punched)) == 0) {
      punched = reached;
    }
  };
  std::size_t next = 0;
  auto release_ready = [&] {
    while (next < files.size() && dir.entries[files[next]].span_end <= have) {
      if (dir.entries[files[next]].span_end <= watermark) {
        done[next] = true;  // written by an earlier call
      } else {
        queue.Push(next);
      }
      ++next;
    }
  };
  release_ready();

  bool paused = false;
  if (have < dir.offset) {
    OpenedRange body = OpenRange(url, std::to_string(have) + "-" + std::to_string(dir.offset - 1));
    if (body.outcome != RangeOutcome::kOk || body.total != dir.archive_size) {
      LogLine("StreamInstall: body request failed (HTTP %u, 0x%08X) url='%s'", body.status, body.error, url.c_str());
      if (body.error != 0) {
        ShowDownloadFailedBox(
            Format("Network error (WinHTTP 0x%08X).\nCheck your internet connection and try again.", body.error));
      }
    } else {
      std::vector<char> block(kBlock);
      while (have < dir.offset) {
        if (options.pause && *options.pause) {
          paused = true;
          break;
        }
        if (refused || io_failed) break;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), dir.offset - have));
        const std::size_t n = body.request->Read(std::span(block).first(want));
        if (n == 0) {
          LogLine("StreamInstall: transfer cut at %llu of %llu bytes (0x%08X) url='%s'", static_cast<ull>(have),
                  static_cast<ull>(dir.offset), body.request->Error(), url.c_str());
          break;
        }
        if (!WriteAll(write_fd, block.data(), n)) {
          LogLine("StreamInstall: WriteFile failed (0x%08X) dest='%s'", static_cast<unsigned>(errno), work.c_str());
          io_failed = true;
          break;
        }
        have += n;
        if (progress) progress(have, dir.offset);
        release_ready();
        give_back_written(false);
      }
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
  if (finished == files.size() && !io_failed) {
    RemoveQuietly(work);
    RemoveQuietly(done_file);
    LogLine("StreamInstall: installed %zu files (%llu bytes of archive) dest='%s'", files.size(),
            static_cast<ull>(dir.archive_size), dest.c_str());
    return StreamInstall::kInstalled;
  }
  if (paused) return StreamInstall::kPaused;
  return StreamInstall::kFailed;
}
