#include "game/repair_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/messages.h"
#include "app/status.h"
#include "base/log.h"
#include "base/text.h"
#include "base/thread.h"
#include "game/game_config_files.h"
#include "game/install_detect.h"
#include "game/install_worker.h"
#include "game/repair_layout.h"
#include "net/file_tree.h"
#include "net/range_fetch.h"
#include "net/stream_install.h"
#include "net/zip_entry_writer.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

using ull = unsigned long long;

struct Candidate {
  std::size_t entry;
  std::string target;
  unsigned mode;
};

// Checks the files on `threads` threads; the calling thread reports progress meanwhile.
std::vector<char> FindDamaged(const ZipDirectory& dir, const std::vector<Candidate>& files,
                              const std::function<void(int, int)>& progress) {
  std::vector<char> damaged(files.size(), 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex lock;
  std::condition_variable all_done;
  auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      const ZipDirEntry& e = dir.entries[files[i].entry];
      const auto check = ReadFileCheck(files[i].target);
      damaged[i] = !check || check->size != e.size || check->crc != e.crc;
      if (++finished == files.size()) {
        std::lock_guard guard(lock);
        all_done.notify_all();
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 2U, 4U);
    for (unsigned t = 0; t < count; ++t) workers.emplace_back(work);
    int shown = -1;
    // Woken by the last file, not at the next tick: the check of a whole client takes well under
    // a second, and a sleeping reporter would add up to a tick to every repair.
    std::unique_lock wait(lock);
    while (finished < files.size()) {
      const int percent = static_cast<int>(finished * 100 / files.size());
      if (progress && percent != shown) progress(shown = percent, 0);
      all_done.wait_for(wait, std::chrono::milliseconds(50), [&] { return finished == files.size(); });
    }
  }
  if (progress) progress(100, 0);
  return damaged;
}

// Fetches the bytes of entries that lie next to each other in the archive with one request, into a
// file beside the first target, and writes each entry from there: damaged files often come in
// runs (a folder the player broke), and a request per file costs a round trip per file. How many
// of them were written. `connection`: the last request, read to its end, whose connection the next
// one goes on with; it holds this request's afterwards when that was read to its end too.
std::size_t RepairRun(std::string_view url, const ZipDirectory& dir, std::span<const Candidate> run,
                      std::uint64_t* fetched, std::unique_ptr<platform::HttpRequest>& connection) {
  const std::uint64_t first = dir.entries[run.front().entry].local_offset;
  const std::uint64_t end = dir.entries[run.back().entry].span_end;
  for (const Candidate& c : run) CreateDirectories(fs::path(c.target).parent_path());
  const fs::path bytes_file = run.front().target + ".quorvel-range";
  const int fd = ::open(bytes_file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  std::size_t written_entries = 0;
  OpenedRange range = OpenRange(url, std::to_string(first) + "-" + std::to_string(end - 1), 1, std::move(connection));
  if (range.outcome == RangeOutcome::kOk && range.total == dir.archive_size) {
    std::vector<char> block(256 * 1024);
    std::uint64_t got = 0;
    bool written = true;
    while (got < end - first && written) {
      const std::size_t n = range.request->Read(block);
      if (n == 0) break;
      written = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
      got += n;
      *fetched += n;
    }
    if (got == end - first) connection = std::move(range.request);
    for (const Candidate& c : run) {
      const ZipDirEntry& e = dir.entries[c.entry];
      // An entry whose bytes all came is written even when the request broke off after it.
      if (!written || got < e.span_end - first) break;
      if (WriteZipEntry(fd, e.local_offset - first, e, c.target, static_cast<mode_t>(c.mode), true) ==
          EntryWrite::kWritten) {
        ++written_entries;
      } else {
        LogLine("Repair: could not replace '%s'", c.target.c_str());
      }
    }
  }
  ::close(fd);
  std::error_code ec;
  fs::remove(bytes_file, ec);
  return written_entries;
}

void PostRepairDone(bool success, const std::string& client_path) {
  platform::Current().Loop().Post(
      platform::MakeMessage(WM_APP_WORKER_DONE, success ? 1 : 0, WorkerResult{client_path}));
}

// Files the launcher itself changes after the install: a copy of the archive's would undo the
// realm choice or a HermesProxy update.
bool IsManagedByLauncher(const std::string& target, const fs::path& hermes_folder) {
  const std::size_t slash = target.rfind('/');
  const std::string_view name = std::string_view(target).substr(slash + 1);
  if (EqualsNoCase(name, "realmlist.wtf")) return true;
  const std::string_view folder = std::string_view(target).substr(0, slash);
  constexpr std::string_view kHermes = "HermesProxy";
  return !hermes_folder.empty() && folder == hermes_folder.native() && name.size() >= kHermes.size() &&
         EqualsNoCase(name.substr(0, kHermes.size()), kHermes);
}

// The installation the configuration names, for the repair.
RepairTarget TargetOf(const LauncherConfig& c) {
  const fs::path client = c.ClientPath;
  fs::path program = client / "_classic_era_" / "WowClassic.exe";
  if (c.ClientType == 2) {
    program = c.WowTweakedExePath.empty() ? client / "Wow_tweaked.exe" : fs::path(c.WowTweakedExePath);
  }
  // The updater unpacks the proxy where the configured one lives, else into the client root.
  const fs::path hermes = c.HermesExePath.empty() ? client : fs::path(c.HermesExePath).parent_path();
  return {client, program, hermes};
}

}  // namespace

bool IsPlayerOwned(std::string_view relative) {
  std::string_view previous;
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view name = relative.substr(start, end - start);
    if (EqualsNoCase(name, "WTF") || EqualsNoCase(name, "Screenshots") ||
        (EqualsNoCase(previous, "Interface") && EqualsNoCase(name, "AddOns"))) {
      return true;
    }
    previous = name;
    start = end + 1;
  }
  return false;
}

RepairOutcome RepairClientFiles(std::string_view url, const RepairTarget& installation,
                                const std::function<void(int, int)>& progress) {
  RepairOutcome out;
  std::error_code ec;
  const fs::path client_path = WithoutTrailingSeparator(fs::absolute(installation.client_path, ec).lexically_normal());
  if (ec || client_path.native().size() <= 1) return out;
  const fs::path program = fs::absolute(installation.program, ec).lexically_normal();
  if (ec) return out;
  const fs::path hermes_folder =
      installation.hermes_folder.empty()
          ? fs::path()
          : WithoutTrailingSeparator(fs::absolute(installation.hermes_folder, ec).lexically_normal());
  const std::string url_text(url);
  FetchedDirectory fetched = FetchZipDirectory(url, &out.fetched);
  if (fetched.outcome != RangeOutcome::kOk) {
    LogLine("Repair: no central directory from url='%s' (%s)", url_text.c_str(),
            fetched.outcome == RangeOutcome::kNoRanges ? "the server does not serve ranges" : "failed");
    return out;
  }
  const ZipDirectory& dir = fetched.directory;
  // Planned below the client root only to have every name checked and normalised; where each
  // lands is the layout's answer.
  const auto plan = PlanZipTargets(dir, client_path, true);
  if (!plan) {
    LogLine("Repair: the archive holds an entry that would leave the installation url='%s'", url_text.c_str());
    return out;
  }
  auto name_of = [&](const PlannedEntry& p) {
    return std::string_view(p.target).substr(client_path.native().size() + 1);  // the plan's targets lie below
  };
  std::vector<std::string_view> names;
  for (const PlannedEntry& p : *plan) {
    if (!p.target.empty() && !p.directory) names.push_back(name_of(p));
  }
  const auto layout = ArchiveLayout::Find(names, client_path.native(), program.native());
  if (!layout) {
    LogLine("Repair: no entry of url='%s' lands on '%s'; the archive does not fit the installation at '%s'",
            url_text.c_str(), program.c_str(), client_path.c_str());
    out.misfit = true;
    return out;
  }
  LogLine("Repair: the archive's '%s' is the installation's '%s'", layout->Prefix().c_str(), client_path.c_str());
  // One candidate per file; the later of two entries for one file is the one installed.
  std::unordered_map<std::string, std::size_t> by_target;
  for (std::size_t i = 0; i < plan->size(); ++i) {
    const PlannedEntry& p = (*plan)[i];
    if (p.target.empty() || p.directory || IsPlayerOwned(name_of(p))) continue;
    auto placed = layout->Place(name_of(p));
    if (!placed || IsManagedByLauncher(*placed, hermes_folder)) continue;
    by_target[std::move(*placed)] = i;
  }
  std::vector<Candidate> files;
  files.reserve(by_target.size());
  for (const auto& [target, index] : by_target) files.push_back({index, target, (*plan)[index].mode});
  std::sort(files.begin(), files.end(), [&](const Candidate& a, const Candidate& b) {
    return dir.entries[a.entry].local_offset < dir.entries[b.entry].local_offset;
  });
  out.checked = files.size();
  if (files.empty()) return out;

  const std::vector<char> damaged = FindDamaged(dir, files, progress);
  out.damaged = static_cast<std::size_t>(std::count(damaged.begin(), damaged.end(), 1));
  LogLine("Repair: %zu of %zu files damaged or missing below '%s'", out.damaged, out.checked, client_path.c_str());
  std::vector<Candidate> wanted;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (damaged[i]) wanted.push_back(files[i]);
  }
  for (std::size_t from = 0; from < wanted.size();) {
    std::size_t to = from + 1;
    while (to < wanted.size() &&
           dir.entries[wanted[to - 1].entry].span_end == dir.entries[wanted[to].entry].local_offset) {
      ++to;
    }
    const std::size_t repaired =
        RepairRun(url, dir, std::span(wanted).subspan(from, to - from), &out.fetched, fetched.connection);
    if (repaired < to - from) {
      LogLine("Repair: %zu of the %zu files from '%s' on could not be replaced", to - from - repaired, to - from,
              wanted[from].target.c_str());
    }
    out.repaired += repaired;
    from = to;
    if (progress) progress(100, static_cast<int>(out.repaired * 100 / out.damaged));
  }
  out.ok = out.repaired == out.damaged;
  LogLine("Repair: %zu of %zu replaced, %llu bytes fetched", out.repaired, out.damaged, static_cast<ull>(out.fetched));
  return out;
}

void RepairWorker() {
  const bool was_valid = State().InstallValid;
  const LauncherConfig c = ConfigSnapshot();
  const std::string url = Endpoints().ClientServerBaseUrl + ClientArchivePath(c.ClientType, State().TestMode);
  LogLine("Repair: checking '%s' against url='%s'", c.ClientPath.c_str(), url.c_str());
  PostProgress(0);
  PostStatusText("Verifying game files...");
  int last_check = -1;
  int last_repair = -1;
  const RepairOutcome r = RepairClientFiles(url, TargetOf(c), [&](int checked, int repaired) {
    if (checked < 100 || last_check < 100) {
      if (checked == last_check) return;
      last_check = checked;
      PostProgress(checked / 2);
      PostStatusText("Verifying game files...   " + std::to_string(checked) + "%");
      return;
    }
    if (repaired == last_repair) return;
    last_repair = repaired;
    PostProgress(50 + repaired / 2);
    PostStatusText("Repairing game files...   " + std::to_string(repaired) + "%");
  });
  if (r.misfit || r.checked == 0) {
    // Nothing checked (no connection, no directory, an archive of another layout): the
    // installation is as it was before.
    State().WorkerBusy = false;
    PostProgress(0);
    PostStatusText(r.misfit ? kRepairMisfitText : "Repair failed - check your connection or installation path.");
    return;
  }
  // A replaced file may be one the launcher edits or protects: its edits are made again, so the
  // realm choice holds whatever the archive's copy said, and the build files stay read-only.
  ApplyRealm(ConfigSnapshot().RealmIndex);
  if (c.ClientType == 1) MarkBuildFilesReadOnly(c.ClientPath);
  if (!r.ok) {
    State().WorkerBusy = false;
    PostProgress(0);
    PostRepairDone(false, c.ClientPath);  // damaged files remain: not playable as it is
    PostStatusText("Repair failed: " + std::to_string(r.damaged - r.repaired) + " files could not be replaced.");
    return;
  }
  const std::string summary =
      r.damaged == 0 ? "Game files verified: " + std::to_string(r.checked) + " files intact."
                     : "Repaired " + std::to_string(r.repaired) + " of " + std::to_string(r.checked) + " game files.";
  if (!was_valid) {
    // Something else was missing before: the normal pass checks (and fetches) the rest.
    PostStatusText(summary);
    Worker();
    return;
  }
  // The installation was playable and is again: nothing for the done message to change.
  State().WorkerBusy = false;
  PostProgress(100);
  PostStatusText(summary);
}

bool StartRepairIfIdle() {
  AppState& s = State();
  if (ConfigSnapshot().ClientPath.empty() || s.RunningGames > 0 || s.Launching) return false;
  bool idle = false;
  if (!s.WorkerBusy.compare_exchange_strong(idle, true)) return false;
  if (StartDetachedThread("RepairWorker", RepairWorker)) return true;
  s.WorkerBusy = false;  // no thread: nothing runs, so nothing may stay busy
  return false;
}
