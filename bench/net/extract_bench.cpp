// ExtractZip against bsdtar -xf and unzip -q on one archive of ~20,000 files / ~2 GB of mixed text
// and random data, in the same run. The archive is made once (with `zip`) and kept in the build
// tree. Also shows what the memory-mapped open and the worker threads each bring.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "bench_util.h"
#include "net/zip_extract.h"
#include "platform/headless/headless.h"

namespace fs = std::filesystem;

namespace {

// Number of files written into the source tree; the summary line also prints it.
constexpr int kFiles = 20000;

// Deterministic xorshift generator with a fixed seed, so every build of the archive gets the same
// sizes, words and bytes.
struct Rng {
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  std::uint64_t Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
};

// Spreads kFiles files over 50 × 7 directories (i % 50, i % 7), alternating kinds: even i gives a
// .txt of words, odd i a .bin of random bytes. For example i = 57 lands in Game/d7/s1/f57.bin.
void WriteSourceTree(const fs::path& root) {
  static const char* kWords[] = {"quorvel", "launcher", "realm",  "addon",   "client", "proxy",   "update",
                                 "the",     "of",       "and",    "server",  "world",  "classic", "frame",
                                 "texture", "sound",    "script", "config",  "data",   "version", "patch",
                                 "local",   "player",   "guild",  "channel", "spell",  "item",    "zone"};
  Rng rng;
  std::string buffer;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path dir = root / "Game" / ("d" + std::to_string(i % 50)) / ("s" + std::to_string(i % 7));
    fs::create_directories(dir);
    const bool text = i % 2 == 0;
    // Text files run from 1 KiB to just under 181 KiB, binary files from 1 KiB to just under 221
    // KiB.
    const std::size_t size = 1024 + rng.Next() % (text ? 180 * 1024 : 220 * 1024);
    buffer.clear();
    if (text) {
      // Words are appended until the size is reached or passed; the resize then cuts the last word
      // so the file is exactly `size` bytes.
      while (buffer.size() < size) {
        buffer += kWords[rng.Next() % std::size(kWords)];
        buffer += rng.Next() % 12 == 0 ? '\n' : ' ';
      }
      buffer.resize(size);
    } else {
      buffer.resize(size);
      // Only whole 8-byte words are filled; up to 7 trailing bytes keep the zeros that resize put
      // into the cleared buffer.
      for (std::size_t k = 0; k + 8 <= size; k += 8) {
        const std::uint64_t v = rng.Next();
        std::memcpy(&buffer[k], &v, 8);
      }
    }
    std::ofstream(dir / ("f" + std::to_string(i) + (text ? ".txt" : ".bin")), std::ios::binary) << buffer;
  }
}

// One run's cost in seconds: wall clock, plus user and system CPU taken from getrusage.
struct Cost {
  double wall = 0, user = 0, sys = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// `who` picks the getrusage scope: RUSAGE_SELF for the in-process extractors, RUSAGE_CHILDREN for
// the external tools, whose times appear there only once the child has ended and been waited for.
Cost Measure(int who, const std::function<void()>& call) {
  rusage before{}, after{};
  getrusage(who, &before);
  Cost c;
  c.wall = bench::TimeIt(call);
  getrusage(who, &after);
  c.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  c.sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = bench::RunsFromArgs(argc, argv, 3);
  (void)platform::headless::InstallHeadless();
  const fs::path folder = bench::ScratchFolder("extract");
  const fs::path archive = folder / "mixed.zip";
  // The archive is built only when missing. zip writes to a .tmp name that is renamed after
  // success, so an interrupted build never leaves a partial mixed.zip for the next run to accept.
  if (!fs::exists(archive)) {
    std::printf("making %s (once)...\n", archive.c_str());
    const fs::path source = folder / "source";
    fs::remove_all(source);
    WriteSourceTree(source);
    // On failure the source tree is left behind; the remove_all before the next build clears it.
    if (bench::Run("cd '" + source.string() + "' && zip -q -r '" + archive.string() + ".tmp' Game") != 0) return 1;
    fs::rename(archive.string() + ".tmp", archive);
    fs::remove_all(source);
  }
  const fs::path out = folder / "out";

  struct Variant {
    const char* name;
    int who;
    std::function<bool()> run;
  };
  // The order matters: the ratios at the end read wall[0] as ExtractZip with auto threads, wall[4]
  // as bsdtar and wall[5] as unzip.
  const std::vector<Variant> variants = {
      {"ExtractZip (map, auto threads)", RUSAGE_SELF, [&] { return ExtractZip(archive, out, true, nullptr); }},
      {"  map, 1 thread", RUSAGE_SELF,
       [&] { return ExtractZipEntries(archive, out, true, nullptr, {}, {.threads = 1}); }},
      {"  file reads, 1 thread", RUSAGE_SELF,
       [&] { return ExtractZipEntries(archive, out, true, nullptr, {}, {.threads = 1, .memory_map = false}); }},
      {"  map, 1 thread, strict consistency check", RUSAGE_SELF,
       [&] { return ExtractZipEntries(archive, out, true, nullptr, {}, {.threads = 1, .check_consistency = true}); }},
      {"bsdtar -xf", RUSAGE_CHILDREN,
       [&] {
         // out is removed before every run, and bsdtar's -C needs an existing directory.
         fs::create_directories(out);
         return bench::Run("bsdtar -xf '" + archive.string() + "' -C '" + out.string() + "'") == 0;
       }},
      {"unzip -q", RUSAGE_CHILDREN,
       [&] { return bench::Run("unzip -q '" + archive.string() + "' -d '" + out.string() + "'") == 0; }},
  };
  std::vector<std::vector<Cost>> costs(variants.size());
  // Each round runs every variant once, so drift in caches or machine load spreads over all of
  // them; each starts from an empty target after bench::Settle.
  for (int r = 0; r < runs; ++r) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      fs::remove_all(out);
      bench::Settle();
      bool ok = false;
      // Measure times a void call, so the lambda passes the variant's result out through ok; any
      // failure ends the whole benchmark.
      costs[v].push_back(Measure(variants[v].who, [&] { ok = variants[v].run(); }));
      if (!ok) {
        std::fprintf(stderr, "%s failed\n", variants[v].name);
        return 1;
      }
      std::printf("run %d: %-40s %.2f s\n", r + 1, variants[v].name, costs[v].back().wall);
    }
  }
  fs::remove_all(out);

  std::printf("%d files, %.2f GB archive, median of %d (wall / user / sys seconds):\n", kFiles,
              static_cast<double>(fs::file_size(archive)) / 1e9, runs);
  std::vector<double> wall(variants.size());
  for (std::size_t v = 0; v < variants.size(); ++v) {
    std::vector<double> w, u, s;
    for (const auto& c : costs[v]) {
      w.push_back(c.wall);
      u.push_back(c.user);
      s.push_back(c.sys);
    }
    // Each column's median is taken on its own, so the three figures of one row can come from
    // different runs.
    wall[v] = bench::Median(w);
    std::printf("  %-40s %6.2f  %6.2f  %6.2f\n", variants[v].name, wall[v], bench::Median(u), bench::Median(s));
  }
  // Ratios over ExtractZip's auto-thread wall time: a value above 1 means ExtractZip was faster.
  std::printf("  speed ratio ExtractZip/bsdtar  %.2f\n", wall[4] / wall[0]);
  std::printf("  speed ratio ExtractZip/unzip   %.2f\n", wall[5] / wall[0]);
  return 0;
}
