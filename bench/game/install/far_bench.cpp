// The client download over a far, lossy link (80 ms round trip, 0.5 % loss, 200 Mbit/s): the
// streamed install with one and with several ranged connections against `curl -o` and
// `aria2c -x4` on the same archive from the same server. Everything runs in a network namespace
// of its own (loopback only), which the bench makes and always removes; it needs root.
// FAR_WIRE=<Mbit/s>: a near link of that rate instead (no delay, no loss), to see whether the
// install keeps up with the wire when the wire, not the two CPUs, is what limits the download.
// Figures to read, never a pass/fail test.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "base/log.h"
#include "bench_util.h"
#include "client_tree.h"
#include "far_link.h"
#include "net/stream_install.h"
#include "support/backends/real_backends.h"
#include "support/file_route.h"
#include "support/https_server.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQueue = 7;
constexpr const char* kPrefix = "qvfar-";
volatile sig_atomic_t g_child = 0;

void Forward(int signal) {
  if (g_child > 0) ::kill(-g_child, signal);  // the whole group: the tools it started too
}

bool Sh(const std::string& command) { return bench::Run(command) == 0; }

// Namespaces a killed bench left behind (their owner's process is gone).
void RemoveStale() {
  const fs::path root = "/run/netns";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const std::string pid = name.substr(std::string(kPrefix).size());
    if (!fs::exists("/proc/" + pid)) (void)Sh("ip netns del '" + name + "'");
  }
}

// Outside: make the namespace, run this program inside it, remove the namespace however the
// inside run ended.
int Outside(char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "far_bench needs root (ip netns, tc, iptables)\n");
    return 2;
  }
  RemoveStale();
  const std::string name = kPrefix + std::to_string(::getpid());
  if (!Sh("ip netns add " + name)) return 2;
  struct sigaction forward {};
  forward.sa_handler = Forward;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &forward, nullptr);
  std::vector<std::string> args = {"ip",      "netns", "exec", name, fs::read_symlink("/proc/self/exe").string(),
                                   "--inside"};
  for (char** a = argv + 1; *a; ++a) args.emplace_back(*a);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    std::vector<char*> raw;
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execvp(raw[0], raw.data());
    ::_exit(127);
  }
  g_child = child;
  int status = 0;
  if (child > 0) ::setpgid(child, child);
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  (void)Sh("ip netns del " + name);
  return child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The link inside the namespace: tc netem where the kernel has it; otherwise a token bucket for
// the rate and the user-space delay queue for delay and loss, the packets cut to 1500 bytes.
// `wire_mbit` > 0: only a token bucket of that rate.
std::unique_ptr<bench::DelayQueue> MakeLink(long wire_mbit, std::string* kind) {
  if (!Sh("ip link set lo up") || !Sh("ip link set lo mtu 1500")) return nullptr;
  if (wire_mbit > 0) {
    // The bucket holds at least a tick's worth of bytes at the rate (HZ may be as low as 100).
    const long burst_kb = std::max(64L, wire_mbit * 1000 / 8 / 100);
    if (!Sh("tc qdisc add dev lo root tbf rate " + std::to_string(wire_mbit) + "mbit burst " +
            std::to_string(burst_kb) + "kb latency 20ms"))
      return nullptr;
    *kind = "tbf " + std::to_string(wire_mbit) + " Mbit/s, no delay, no loss";
    return std::make_unique<bench::DelayQueue>(-1, std::chrono::microseconds(0), 0.0);
  }
  if (Sh("tc qdisc add dev lo root netem delay 40ms loss 0.5% rate 200mbit 2>/dev/null")) {
    *kind = "tc netem";
    return std::make_unique<bench::DelayQueue>(-1, std::chrono::microseconds(0), 0.0);
  }
  if (!Sh("tc qdisc add dev lo root tbf rate 200mbit burst 64kb latency 60ms") ||
      // On the way in: loopback has let go of the packet there, so the sender's small-queue limit
      // does not count the held packets against it (netem lets go of them the same way).
      !Sh("iptables -A INPUT -i lo -j NFQUEUE --queue-num " + std::to_string(kQueue))) {
    return nullptr;
  }
  auto queue = std::make_unique<bench::DelayQueue>(kQueue, std::chrono::milliseconds(40), 0.005);
  if (!queue->Start()) return nullptr;
  *kind = "tbf 200 Mbit/s + user-space queue: 40 ms each way, 0.5 % loss (no netem in this kernel)";
  return queue;
}

bool SameSize(const fs::path& file, std::uint64_t size) {
  std::error_code ec;
  return fs::file_size(file, ec) == size && !ec;
}

int Inside(int argc, char** argv) {
  // Small: at 0.5 % loss one CUBIC connection carries about 2 Mbit/s, so each single-connection
  // download of 20 MB already takes a minute.
  const std::uint64_t mb = argc > 0 ? std::strtoull(argv[0], nullptr, 10) : 20;
  const int files = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const char* wire = std::getenv("FAR_WIRE");
  const long wire_mbit = wire ? std::atol(wire) : 0;
  std::string kind;
  const auto link = MakeLink(wire_mbit, &kind);
  if (!link) {
    std::fprintf(stderr, "could not set up the link in the namespace\n");
    return 1;
  }
  const fs::path scratch = bench::ScratchFolder("far");
  StartLog(scratch / "far.log");
  const fs::path archive = bench::ClientArchive(bench::ScratchFolder("install"), mb, files);
  if (archive.empty()) return 1;
  const std::uint64_t size = fs::file_size(archive);

  testing_support::TestHttpServer server;
  testing_support::ServeFileFromDisk(server.Raw(), "/client.zip", archive);
  // CUBIC, the usual server default; this kernel's default, BBR, shrugs off random loss and would
  // hide what several connections change. The sender's choice is the one that counts.
  server.Raw().set_socket_options([](int socket) {
    const int one = 1;
    (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    (void)::setsockopt(socket, IPPROTO_TCP, TCP_CONGESTION, "cubic", 5);
  });
  server.ServeLikeAWebServer(100);  // as a real server: every tool may go on over a connection it has
  if (!server.Start()) return 1;
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  EndpointSettings e;
  e.CaFile = server.CaFile().string();
  SetEndpointsForTest(e);
  const std::string url = server.Url("/client.zip");
  const std::string ca = server.CaFile().string();
  const fs::path out = scratch / "out";

  std::printf("link: %s\narchive: %llu bytes, %d files; %d runs\n", kind.c_str(), static_cast<unsigned long long>(size),
              files, runs);
  std::vector<double> one, several, curl, aria;
  bool all_ok = true;
  auto ours = [&](int connections, std::vector<double>& times) {
    fs::remove_all(out);
    fs::create_directories(out);
    bench::Settle();
    StreamInstallOptions options;
    options.connections = connections;
    StreamInstall result = StreamInstall::kFailed;
    times.push_back(
        bench::TimeIt([&] { result = StreamInstallZip(url, out / "c.zip", out / "install", nullptr, options); }));
    if (result != StreamInstall::kInstalled) {
      std::printf("  ours (%d connections) did not install (%d)\n", connections, static_cast<int>(result));
      all_ok = false;
    }
  };
  auto tool = [&](const std::string& command, std::vector<double>& times) {
    fs::remove_all(out);
    fs::create_directories(out);
    bench::Settle();
    int status = 0;
    times.push_back(bench::TimeIt([&] { status = bench::Run(command); }));
    if (status != 0 || !SameSize(out / "c.zip", size)) {
      std::printf("  '%s' failed\n", command.c_str());
      all_ok = false;
    }
  };
  if (wire_mbit > 0) {
    // Download, download then unpack, and the install that unpacks while it downloads.
    std::vector<double> unpack;
    const std::string get = "curl -s --cacert '" + ca + "' -o '" + (out / "c.zip").string() + "' '" + url + "'";
    for (int r = 0; r < runs; ++r) {
      ours(4, several);
      tool(get, curl);
      tool(get + " && bsdtar -xf '" + (out / "c.zip").string() + "' -C '" + out.string() + "'", unpack);
      std::printf("  run %d: ours %.2f s, curl -o %.2f s, curl -o + bsdtar %.2f s\n", r + 1, several.back(),
                  curl.back(), unpack.back());
    }
    fs::remove_all(out);
    server.Stop();
    const double o = bench::Median(several), c = bench::Median(curl), u = bench::Median(unpack);
    const double mbit = static_cast<double>(size) * 8 / 1e6;
    std::printf("throughput Mbit/s: ours %.0f, curl -o %.0f%s\n", mbit / o, mbit / c,
                all_ok ? "" : "   (a run failed: see above)");
    std::printf("wire-%ld-install-vs-download: ours=%.2f peer=%.2f ratio=%.2f\n", wire_mbit, o, c, o / c);
    std::printf("wire-%ld-install-vs-download-then-unpack: ours=%.2f peer=%.2f ratio=%.2f\n", wire_mbit, o, u, o / u);
    return all_ok ? 0 : 1;
  }
  // FAR_QUICK=1: only the two that are compared most while trying a change (a run of the single
  // connections takes two minutes); their columns then repeat nothing.
  const bool quick = std::getenv("FAR_QUICK") != nullptr;
  for (int r = 0; r < runs; ++r) {
    if (!quick) ours(1, one);
    ours(4, several);
    if (!quick) tool("curl -s --cacert '" + ca + "' -o '" + (out / "c.zip").string() + "' '" + url + "'", curl);
    // -k: aria2c splits nothing below 20 MB pieces by default, which would leave a small archive
    // on one connection; with the stretch size the install uses, both split alike.
    tool("aria2c -q -x4 -k4M --allow-overwrite=true --ca-certificate='" + ca + "' -d '" + out.string() +
             "' -o c.zip '" + url + "'",
         aria);
    std::printf("  run %d: ours 1 conn %.1f s, ours 4 conn %.1f s, curl -o %.1f s, aria2c -x4 %.1f s\n", r + 1,
                quick ? 0.0 : one.back(), several.back(), quick ? 0.0 : curl.back(), aria.back());
  }
  fs::remove_all(out);
  server.Stop();
  std::printf("link queue: %llu packets passed, %llu dropped\n", link->Passed(), link->Dropped());
  if (quick) {
    std::printf("far-install-4-connections-vs-aria2c-x4: ours=%.2f peer=%.2f ratio=%.2f\n", bench::Median(several),
                bench::Median(aria), bench::Median(several) / bench::Median(aria));
    return all_ok ? 0 : 1;
  }
  const double o1 = bench::Median(one), o4 = bench::Median(several), c = bench::Median(curl), a = bench::Median(aria);
  const double mbit = static_cast<double>(size) * 8 / 1e6;
  std::printf("throughput Mbit/s: ours 1 conn %.0f, ours 4 conn %.0f, curl -o %.0f, aria2c -x4 %.0f%s\n", mbit / o1,
              mbit / o4, mbit / c, mbit / a, all_ok ? "" : "   (a run failed: see above)");
  // The comparisons, last: ratio = ours / peer (times: lower is better).
  std::printf("far-install-4-connections-vs-curl: ours=%.2f peer=%.2f ratio=%.2f\n", o4, c, o4 / c);
  std::printf("far-install-4-connections-vs-aria2c-x4: ours=%.2f peer=%.2f ratio=%.2f\n", o4, a, o4 / a);
  std::printf("far-install-4-vs-1-connection: ours=%.2f peer=%.2f ratio=%.2f\n", o4, o1, o4 / o1);
  return all_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  testing_support::InstallRealBackends();
  if (argc > 1 && std::string(argv[1]) == "--inside") return Inside(argc - 2, argv + 2);
  return Outside(argv);
}
