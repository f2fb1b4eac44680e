// The launcher's streamed upload against curl -T, both PUTting a whole file to a fresh session of
// the Drive stand-in over loopback HTTPS. Prints the median seconds of each, the ratio
// (curl time / launcher time, so above 1 means the launcher is faster) and the launcher's peak
// resident memory above idle while it uploads.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/endpoints.h"
#include "google_standin.h"
#include "support/app_fixture.h"
#include "support/backends/real_backends.h"
#include "support/https_server.h"
#include "upload/drive_client.h"

namespace {

// Returns the number on the VmRSS line of /proc/self/status, which Linux gives in kB. It returns 0
// when the file or that line is absent.
long RssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The vector is taken by value, so sorting leaves the caller's list alone. With an even count this
// returns the upper middle value; for example, four times give the entry at index 2.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  testing_support::InstallRealBackends();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // Shifting left by 20 turns MiB into bytes, so 1024 << 20 = 1073741824.
  const std::uint64_t size = mib << 20;
  const auto folder = testing_support::MakeTempFolder("upload-bench");
  const auto file = folder / "replay.mp4";
  {
    std::ofstream out(file, std::ios::binary);
    // One 1 MiB pattern block is written mib times, so the file is exactly size bytes long.
    const std::string block = testing_support::PatternBytes(0, 1 << 20);
    for (std::uint64_t i = 0; i < mib; ++i) out << block;
  }
  testing_support::TestHttpServer server;
  GoogleStandIn google(folder / "drive", "");
  google.Register(server.Raw());
  if (!server.Start()) {
    std::fprintf(stderr, "upload_bench: the server did not start\n");
    return 1;
  }
  EndpointSettings ep;
  ep.CaFile = server.CaFile().string();
  // Points the launcher's HTTPS client at the test server's CA file so that the loopback
  // certificate is accepted.
  SetEndpointsForTest(ep);

  std::vector<double> ours, theirs;
  long idle = 0, peak = 0;
  for (int run = 0; run < runs; ++run) {
    // Each upload in a run, the launcher's and curl's, gets its own fresh session created for the
    // full size.
    const std::string session = google.CreateSession(server.BaseUrl(), "replay.mp4", size);
    // The idle figure is taken again every run, while peak keeps the largest rise above idle seen
    // across all runs.
    idle = RssKib();
    std::atomic<bool> done{false};
    // The sampler polls every 20 ms until done is set after the upload returns, so a spike shorter
    // than one interval can go unseen.
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak, RssKib() - idle);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto start = std::chrono::steady_clock::now();
    const auto answer = UploadFileToSession(session, file, size, nullptr);
    ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    done = true;
    sampler.join();
    if (answer.status != 200) std::fprintf(stderr, "upload_bench: launcher upload answered %d\n", answer.status);

    const std::string curl_session = google.CreateSession(server.BaseUrl(), "replay.mp4", size);
    // Content-Range describes the whole file as one piece; for 1 MiB it reads bytes
    // 0-1048575/1048576, which matches the size the session was created for.
    const std::string command = "curl -s -o /dev/null --cacert '" + server.CaFile().string() + "' -T '" +
                                file.string() + "' -H 'Content-Type: video/mp4' -H 'Content-Range: bytes 0-" +
                                std::to_string(size - 1) + "/" + std::to_string(size) + "' '" + curl_session + "'";
    start = std::chrono::steady_clock::now();
    // A curl failure is reported, but its time still goes into the median.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "upload_bench: curl failed\n");
    theirs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const double a = Median(ours), b = Median(theirs);
  std::printf("upload %llu MiB, %d runs: launcher %.2f s, curl -T %.2f s, ratio %.3f, peak memory above idle %.1f MB\n",
              static_cast<unsigned long long>(mib), runs, a, b, a > 0 ? b / a : 0, peak / 1024.0);
  server.Stop();
  std::filesystem::remove_all(folder);
  return 0;
}
