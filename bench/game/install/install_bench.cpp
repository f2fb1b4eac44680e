// One install pass (the client archive unpacked while it downloads over loopback HTTPS) against
// `curl -o` alone and `curl -o` followed by `bsdtar -xf` on the same archive from the same server;
// "Repair game files" after ten damaged files against a full install; and the settings transfer
// against `cp -a` on the same tree. Figures to read, never a pass/fail test.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/ports.h"
#include "bench_util.h"
#include "client_tree.h"
#include "game/install_worker.h"
#include "game/repair_client.h"
#include "game/settings_transfer.h"
#include "net/stream_install.h"
#include "platform/headless/headless.h"
#include "support/backends/real_backends.h"
#include "support/file_route.h"
#include "support/https_server.h"

namespace fs = std::filesystem;

namespace {

// Anonymous memory (heap, stacks) in kB, without file pages mapped for reading: the part of the
// resident size that the system cannot drop when it needs memory.
long AnonKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  return 0;
}

long PeakKb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::InstallRealBackends();
  const std::uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int files = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int runs = 3;
  const fs::path scratch = bench::ScratchFolder("install");
  const fs::path archive = bench::ClientArchive(scratch, mb, files);
  if (archive.empty()) return 1;

  testing_support::TestHttpServer server;
  testing_support::ServeFileFromDisk(server.Raw(), "/1.14.2/WOW-1.14.2-new.zip", archive);
  server.ServeLikeAWebServer(100);  // as a real server: every tool may go on over a connection it has
  if (!server.Start()) return 1;
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  auto& desk = platform::headless::InstallHeadless();
  EndpointSettings e;
  e.CaFile = server.CaFile().string();
  e.ClientServerBaseUrl = server.BaseUrl();
  SetEndpointsForTest(e);
  const std::string url = server.Url("/1.14.2/WOW-1.14.2-new.zip");
  const fs::path install = scratch / "QUORVEL";
  const fs::path tool_dir = scratch / "tools-out";

  std::vector<double> ours, tools, download;
  std::vector<double> ours_cpu, download_cpu;  // both ends: the server runs in this process
  const long idle_kb = PeakKb();
  const long idle_anon_kb = AnonKb();
  std::atomic<long> peak_anon_kb{idle_anon_kb};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak_anon_kb = std::max(peak_anon_kb.load(), AnonKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(install);
    {
      ConfigGuard cfg;
      *cfg = LauncherConfig{};
      cfg->ClientType = 1;
      cfg->InstallPath = install.string();
      cfg->ClientPath = (install / "client").string();
    }
    bench::Settle();
    double cpu = bench::CpuSeconds();
    ours.push_back(bench::TimeIt([] {
      State().WorkerBusy = true;
      Worker();
    }));
    ours_cpu.push_back(bench::CpuSeconds() - cpu);
    desk.loop.Drain();
    fs::remove_all(tool_dir);
    fs::create_directories(tool_dir);
    bench::Settle();
    cpu = bench::CpuSeconds();
    download.push_back(bench::TimeIt([&] {
      bench::Run("curl -s --cacert '" + server.CaFile().string() + "' -o '" + (tool_dir / "c.zip").string() + "' '" +
                 url + "'");
    }));
    download_cpu.push_back(bench::CpuSeconds() - cpu);
    fs::remove_all(tool_dir);
    fs::create_directories(tool_dir);
    bench::Settle();
    tools.push_back(bench::TimeIt([&] {
      bench::Run("curl -s --cacert '" + server.CaFile().string() + "' -o '" + (tool_dir / "c.zip").string() + "' '" +
                 url + "' && bsdtar -xf '" + (tool_dir / "c.zip").string() + "' -C '" + tool_dir.string() + "'");
    }));
  }
  const long install_peak_kb = PeakKb();
  sampling = false;
  sampler.join();
  const double o = bench::Median(ours), t = bench::Median(tools), d = bench::Median(download);
  std::printf("install   ours %.2f s   curl -o %.2f s   curl -o + bsdtar %.2f s\n", o, d, t);
  std::printf("cpu       ours %.2f s   curl -o %.2f s (CPU seconds of both ends: the server is this process)\n",
              bench::Median(ours_cpu), bench::Median(download_cpu));
  std::printf(
      "memory    peak resident %.1f MB above idle, of it anonymous %.1f MB (goal < 100 MB; the resident\n"
      "          size counts the archive's pages mapped for reading, which the system can drop)\n",
      static_cast<double>(install_peak_kb - idle_kb) / 1024.0,
      static_cast<double>(peak_anon_kb - idle_anon_kb) / 1024.0);

  // What making the install survive a power cut costs: the same streaming install with its
  // syncs (the ".part" before each record, the written files before they are recorded, all of
  // them before the installed marker) and without.
  std::vector<double> synced, unsynced;
  for (int r = 0; r < runs; ++r) {
    for (const bool durable : {true, false}) {
      fs::remove_all(scratch / "sync");
      bench::Settle();
      StreamInstallOptions options;
      options.durable = durable;
      StreamInstall result = StreamInstall::kFailed;
      const double took = bench::TimeIt([&] {
        result = StreamInstallZip(url, scratch / "sync" / "c.zip", scratch / "sync" / "client", nullptr, options);
      });
      if (result != StreamInstall::kInstalled) std::printf("sync run failed\n");
      (durable ? synced : unsynced).push_back(took);
    }
  }
  fs::remove_all(scratch / "sync");
  const double sy = bench::Median(synced), un = bench::Median(unsynced);
  std::printf("syncs     streaming install with syncs %.2f s, without %.2f s (%+.1f %%)\n", sy, un,
              100.0 * (sy - un) / un);

  // Repair: ten files damaged in three ways (flipped byte, truncated, missing), then the repair
  // pass against the same server. What it fetches is compared with the archive.
  const fs::path data = install / "client" / "_classic_era_" / "Data";
  std::vector<fs::path> victims;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file() && victims.size() < 10 &&
        entry.path().filename().string().find('7') != std::string::npos)
      victims.push_back(entry.path());
  }
  const RepairTarget repaired_client{install / "client", install / "client" / "_classic_era_" / "WowClassic.exe",
                                     install / "client"};
  std::vector<double> repairs;
  std::uint64_t fetched = 0;
  std::size_t repaired = 0;
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < victims.size(); ++i) {
      if (i % 3 == 0) {
        fs::remove(victims[i]);
      } else if (i % 3 == 1) {
        fs::resize_file(victims[i], fs::file_size(victims[i]) / 2);
      } else {
        std::fstream f(victims[i], std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(10);
        const char was = static_cast<char>(f.get());
        f.seekp(10);
        f.put(static_cast<char>(was ^ 1));
      }
    }
    bench::Settle();
    RepairOutcome outcome;
    repairs.push_back(bench::TimeIt([&] { outcome = RepairClientFiles(url, repaired_client, nullptr); }));
    fetched = outcome.fetched;
    repaired = outcome.repaired;
  }
  const double rep = bench::Median(repairs);
  const std::uint64_t archive_size = fs::file_size(archive);
  std::printf("repair    %zu of 10 damaged files replaced in %.2f s, %llu bytes fetched of %llu\n", repaired, rep,
              static_cast<unsigned long long>(fetched), static_cast<unsigned long long>(archive_size));

  // Settings transfer: the unpacked Data folder stands in for a large WTF/AddOns tree.
  const fs::path old_root = scratch / "old" / "client";
  fs::remove_all(scratch / "old");
  fs::create_directories(old_root / "_classic_era_" / "Interface");
  fs::rename(install / "client" / "_classic_era_" / "Data", old_root / "_classic_era_" / "WTF");
  std::vector<double> transfer, cp;
  for (int r = 0; r < runs; ++r) {
    // Both start from an empty destination: clearing the previous copy is not what is measured.
    fs::remove_all(install / "client" / "_classic_era_" / "WTF");
    bench::Settle();
    transfer.push_back(bench::TimeIt([&] { TransferWorker(old_root / "_classic_era_"); }));
    desk.loop.Drain();
    fs::remove_all(tool_dir);
    bench::Settle();
    cp.push_back(bench::TimeIt([&] {
      bench::Run("cp -a '" + (old_root / "_classic_era_" / "WTF").string() + "' '" + tool_dir.string() + "'");
    }));
  }
  const double tr = bench::Median(transfer), c = bench::Median(cp);
  // A figure only counts when both sides copied the whole tree.
  const auto count = [](const fs::path& root) {
    std::uint64_t found = 0, bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec)) ++found, bytes += it->file_size(ec);
    }
    return std::make_pair(found, bytes);
  };
  const auto source = count(old_root / "_classic_era_" / "WTF");
  const auto copied = count(install / "client" / "_classic_era_" / "WTF");
  const auto theirs = count(tool_dir);
  std::printf("transfer  ours %.2f s   cp -a %.2f s\n", tr, c);
  std::printf("          copied files/bytes: source %llu/%llu, ours %llu/%llu, cp -a %llu/%llu\n",
              static_cast<unsigned long long>(source.first), static_cast<unsigned long long>(source.second),
              static_cast<unsigned long long>(copied.first), static_cast<unsigned long long>(copied.second),
              static_cast<unsigned long long>(theirs.first), static_cast<unsigned long long>(theirs.second));
  // The comparisons, last: ratio = ours / peer (lower is better for times and bytes).
  std::printf("install-vs-download: ours=%.2f peer=%.2f ratio=%.2f\n", o, d, o / d);
  std::printf("install-vs-download-then-unpack: ours=%.2f peer=%.2f ratio=%.2f\n", o, t, o / t);
  std::printf("repair-10-files-vs-install: ours=%.2f peer=%.2f ratio=%.3f\n", rep, o, rep / o);
  std::printf("repair-bytes-vs-archive: ours=%llu peer=%llu ratio=%.4f\n", static_cast<unsigned long long>(fetched),
              static_cast<unsigned long long>(archive_size),
              static_cast<double>(fetched) / static_cast<double>(archive_size));
  std::printf("transfer-vs-cp: ours=%.2f peer=%.2f ratio=%.2f\n", tr, c, tr / c);
  std::printf("install-synced-vs-unsynced: ours=%.2f peer=%.2f ratio=%.3f\n", sy, un, sy / un);
  server.Stop();
  return 0;
}
