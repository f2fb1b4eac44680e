// HttpDownload with its progress reporter against `curl -o`, both fetching the same 1 GiB body from
// an in-process HTTPS server on loopback, alternating, in the same run.
#include <cstdio>

#include "bench_util.h"
#include "net/download_progress.h"
#include "net/http_download.h"
#include "platform/headless/headless.h"
#include "support/backends/real_backends.h"
#include "support/https_server.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  testing_support::InstallRealBackends();
  const int runs = bench::RunsFromArgs(argc, argv, 5);
  // This is 1 GiB, reported in decimal megabytes below: 1,073,741,824 / 1e6 ≈ 1074 MB.
  constexpr std::uint64_t kSize = 1ULL << 30;
  auto& desk = platform::headless::InstallHeadless();

  testing_support::TestHttpServer server;
  testing_support::ServeGenerated(server, "/big.bin", {.size = kSize});
  if (!bench::StartTrustedServer(server)) return 1;

  const fs::path folder = bench::ScratchFolder("download");
  const fs::path ours = folder / "httpdownload.bin";
  const fs::path theirs = folder / "curl.bin";
  const std::string url = server.Url("/big.bin");
  const std::string curl =
      "curl -s -o '" + theirs.string() + "' --cacert '" + server.CaFile().string() + "' '" + url + "'";

  std::vector<double> ours_s, curl_s;
  // The two tools alternate within each run, so drift in machine load touches both alike.
  for (int i = 0; i < runs; ++i) {
    // Deleting the last file and flushing first keeps that run's write-back out of this timed
    // call.
    fs::remove(ours);
    bench::Settle();
    DownloadProgress progress{.label = "Downloading", .percentScale = 100};
    bool ok = false;
    ours_s.push_back(bench::TimeIt([&] {
      ok = HttpDownload(
          url, ours, [&](std::uint64_t d, std::uint64_t t) { progress.Report(d, t); }, kSize, false);
    }));
    desk.loop.Drain();  // the progress messages the main window would have handled
    // A run counts only when the file on disk has the full size; any failure ends the whole
    // benchmark with status 1.
    if (!ok || fs::file_size(ours) != kSize) {
      std::fprintf(stderr, "HttpDownload failed\n");
      return 1;
    }
    fs::remove(theirs);
    bench::Settle();
    int status = 0;
    // The status comes from std::system, so a shell that cannot find curl also gives a non-zero
    // value.
    curl_s.push_back(bench::TimeIt([&] { status = bench::Run(curl); }));
    if (status != 0 || fs::file_size(theirs) != kSize) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    std::printf("run %d: HttpDownload %.3f s, curl %.3f s\n", i + 1, ours_s.back(), curl_s.back());
  }
  fs::remove(ours);
  fs::remove(theirs);
  const double a = bench::Median(ours_s), b = bench::Median(curl_s);
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("1 GiB over loopback HTTPS, median of %d:\n", runs);
  std::printf("  HttpDownload + DownloadProgress  %.3f s  %.0f MB/s\n", a, mb / a);
  std::printf("  curl -o                          %.3f s  %.0f MB/s\n", b, mb / b);
  // This is curl's time over ours, so a value above 1 means HttpDownload was faster: 2.0 s against
  // 2.5 s gives 1.25.
  std::printf("  speed ratio HttpDownload/curl    %.2f\n", b / a);
  return 0;
}
