// Kills a streaming install of a client-shaped archive with SIGKILL at random moments, four
// connections over loopback HTTPS at full speed, and checks after each kill what it left:
//
// - an install that reported success left the tree byte for byte;
// - the install record vouches only for what is there: its bytes of the ".part" are the
//   archive's, every entry it counts as written is on disk whole, no hole lies where it vouches;
// - the next start finishes with the tree byte for byte, and fetches at most what the record did
//   not vouch for (plus what the last connections had in flight).
//
// Prints "N crash points, N consistent, M bytes fetched again"; fails on any inconsistent point.
// The seed comes first, so a failing run can be replayed with QUORVEL_CRASH_SEED.
//
//   install_crash_campaign [points]        (the install runs in a child: this program again)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/endpoints.h"
#include "net/install_record.h"
#include "net/stream_install.h"
#include "net/zip_directory.h"
#include "platform/headless/headless.h"
#include "support/app_fixture.h"
#include "support/backends/real_backends.h"
#include "support/file_route.h"
#include "support/https_server.h"
#include "support/served_bytes.h"
#include "support/zip_builder.h"

extern char** environ;

namespace fs = std::filesystem;
using testing_support::ReadFile;

namespace {

constexpr std::uint64_t kInFlightSlack = 4 * 1024 * 1024;  // blocks the killed connections had asked for

int Child(char** argv) {
  testing_support::InstallRealBackends();
  platform::headless::InstallHeadless();
  EndpointSettings e;
  e.CaFile = argv[3];
  SetEndpointsForTest(e);
  const StreamInstallOptions options{.connections = 4, .min_stretch = 1 << 20};
  return StreamInstallZip(argv[2], argv[4], argv[5], nullptr, options) == StreamInstall::kInstalled ? 0 : 3;
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The child's exit code, or -1 when it was killed.
int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Archive {
  std::string bytes;
  ZipDirectory dir;
  std::map<std::string, std::string> tree;                                 // as installed
  std::map<std::uint64_t, std::pair<std::string, std::string>> by_offset;  // entry -> (path, data)
};

Archive MakeArchive(const fs::path& file, std::mt19937& rng) {
  std::vector<testing_support::ZipEntrySpec> entries{{.name = "WOW/", .folder = true}};
  for (int i = 0; i < 600; ++i) {
    const std::size_t size = rng() % (i % 10 == 0 ? 1'500'000 : 120'000);
    std::string data(size, '\0');
    for (std::size_t k = 0; k < size; ++k)
      data[k] = i % 3 == 0 ? static_cast<char>('a' + k % 17) : static_cast<char>(rng());
    entries.push_back({.name = "WOW/Data/d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".bin",
                       .data = std::move(data),
                       .store = i % 4 == 0});
  }
  Archive out;
  if (!testing_support::WriteZip(file, entries)) return out;
  out.bytes = ReadFile(file);
  const auto location = LocateZipDirectory(out.bytes, 0, out.bytes.size());
  if (location) out.dir = ParseZipDirectory(out.bytes, 0, *location, out.bytes.size()).value_or(ZipDirectory{});
  for (const auto& e : entries) {
    if (!e.folder) out.tree[e.name.substr(4)] = e.data;
  }
  for (const auto& e : out.dir.entries) {
    if (!e.IsDirectory()) out.by_offset[e.local_offset] = {e.name.substr(4), out.tree[e.name.substr(4)]};
  }
  return out;
}

// What is wrong with the record a kill left (empty: nothing), and how many body bytes it vouches for.
std::string CheckRecord(const Archive& archive, const fs::path& part, const fs::path& record_file, const fs::path& out,
                        std::uint64_t* vouched) {
  *vouched = 0;
  // The ".part" is opened just before its first record is written: empty, it needs none.
  if (!fs::exists(record_file)) return fs::exists(part) && fs::file_size(part) != 0 ? "a .part without a record" : "";
  const auto record = ParseInstallRecord(ReadFile(record_file));
  if (!record) return "a record that does not parse";
  const std::string bytes = ReadFile(part);
  for (const ByteSpan& have : record->have) {
    if (have.end > bytes.size()) return "the record vouches for bytes past the .part's end";
    *vouched += have.end - have.begin;
    std::vector<ByteSpan> kept{have};
    for (const ByteSpan& run : record->written) kept = Without(kept, run);
    for (const ByteSpan& run : record->unchecked) kept = Without(kept, run);
    for (const ByteSpan& k : kept) {
      if (bytes.compare(k.begin, k.end - k.begin, archive.bytes, k.begin, k.end - k.begin) != 0) {
        return "bytes " + std::to_string(k.begin) + "-" + std::to_string(k.end) + " are not the archive's";
      }
    }
  }
  for (const ByteSpan& run : record->written) {
    if (!InsideOne(record->have, run)) return "a written run outside the record's bytes";
    for (auto it = archive.by_offset.lower_bound(run.begin); it != archive.by_offset.end() && it->first < run.end;
         ++it) {
      if (ReadFile(out / it->second.first) != it->second.second)
        return "written entry " + it->second.first + " is not whole";
    }
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--install") return Child(argv);
  testing_support::InstallRealBackends();
  const int points = argc > 1 ? std::atoi(argv[1]) : 16;
  const char* fixed = std::getenv("QUORVEL_CRASH_SEED");
  const unsigned seed = fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);

  const fs::path root = testing_support::MakeTempFolder("crash");
  const Archive archive = MakeArchive(root / "served.zip", rng);
  if (archive.dir.entries.empty()) {
    std::printf("could not build the archive\n");
    return 1;
  }
  testing_support::TestHttpServer server;
  testing_support::ServeFileFromDisk(server.Raw(), "/c.zip", root / "served.zip");
  server.ServeLikeAWebServer(100);
  if (!server.Start()) return 1;
  const fs::path download = root / "dl" / "client.zip";
  const fs::path part = download.native() + ".part";
  const fs::path record = download.native() + ".part.record";
  const fs::path out = root / "out";
  fs::create_directories(download.parent_path());
  const std::vector<std::string> install = {"install_crash_campaign", "--install",       server.Url("/c.zip"),
                                            server.CaFile().string(), download.string(), out.string()};

  // How long a whole install takes here, warm (the first run also fills the caches): the kills
  // fall inside it.
  std::chrono::microseconds whole{0};
  for (int run = 0; run < 2; ++run) {
    fs::remove_all(out);
    const auto began = std::chrono::steady_clock::now();
    if (Wait(Spawn(install)) != 0 || testing_support::FileTree(out) != archive.tree) {
      std::printf("the uninterrupted install failed\n");
      return 1;
    }
    whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  }
  std::printf("archive %zu bytes, %zu entries, a whole install takes %lld ms\n", archive.bytes.size(),
              archive.dir.entries.size(), static_cast<long long>(whole.count() / 1000));

  int consistent = 0;
  std::uint64_t fetched_again = 0;
  for (int p = 0; p < points; ++p) {
    fs::remove_all(out);
    fs::remove(part);
    fs::remove(record);
    // Some points cut a run that resumes an earlier cut one.
    const int kills = 1 + static_cast<int>(rng() % 2);
    std::string wrong;
    bool finished = false;
    std::uint64_t vouched = 0;
    for (int k = 0; k < kills && wrong.empty() && !finished; ++k) {
      const auto delay = std::chrono::microseconds(rng() % static_cast<unsigned>(whole.count()));
      const pid_t pid = Spawn(install);
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
      finished = Wait(pid) == 0;
      if (finished) {
        if (testing_support::FileTree(out) != archive.tree) wrong = "reported installed over a tree that differs";
      } else {
        wrong = CheckRecord(archive, part, record, out, &vouched);
      }
    }
    if (wrong.empty() && !finished) {
      const std::size_t asked_before = server.Requests().size();
      if (Wait(Spawn(install)) != 0) {
        wrong = "the next start did not finish";
      } else if (testing_support::FileTree(out) != archive.tree) {
        wrong = "the next start left a tree that differs";
      } else {
        const std::uint64_t again = testing_support::BodyBytesAsked(server.Requests(), asked_before);
        const std::uint64_t lost = archive.dir.offset - std::min<std::uint64_t>(vouched, archive.dir.offset);
        fetched_again += again;
        std::printf("point %d: the record kept %llu bytes, %llu fetched again\n", p + 1,
                    static_cast<unsigned long long>(vouched), static_cast<unsigned long long>(again));
        if (again > lost + kInFlightSlack) {
          wrong = "the next start fetched " + std::to_string(again) + " bytes, " + std::to_string(lost) + " were lost";
        }
      }
    }
    if (wrong.empty()) {
      ++consistent;
    } else {
      std::printf("point %d: %s\n", p + 1, wrong.c_str());
    }
  }
  std::printf("%d crash points, %d consistent, %llu bytes fetched again (archive %zu bytes)\n", points, consistent,
              static_cast<unsigned long long>(fetched_again), archive.bytes.size());
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return consistent == points ? 0 : 1;
}
