/*
 * Timing helpers shared by the benchmark programs. TimeIt measures wall time on the steady clock,
 * Median reduces repeated runs to one figure, CpuSeconds sums user and system time, and Settle
 * flushes writes between timed runs.
 */
#include "bench_util.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/endpoints.h"

namespace bench {

double TimeIt(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // With an even count the two middle values are averaged: {1, 3, 4, 9} gives (3 + 4) / 2 = 3.5.
  // An empty list gives 0.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double CpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  // RUSAGE_CHILDREN counts only children that have been waited for, as std::system does.
  getrusage(RUSAGE_CHILDREN, &children);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

int Run(const std::string& command) { return std::system(command.c_str()); }

void Settle() { ::sync(); }

std::filesystem::path ScratchFolder(const std::string& name) {
  const auto folder = std::filesystem::path(QUORVEL_BINARY_DIR) / "bench-scratch" / name;
  std::filesystem::create_directories(folder);
  return folder;
}

int RunsFromArgs(int argc, char** argv, int fallback) {
  if (argc > 1) {
    const int runs = std::atoi(argv[1]);
    // Zero, negative or non-numeric arguments fall back, since atoi returns 0 for text.
    if (runs > 0) return runs;
  }
  return fallback;
}

bool StartTrustedServer(testing_support::TestHttpServer& server) {
  if (!server.Start()) {
    std::fprintf(stderr, "server did not start\n");
    return false;
  }
  EndpointSettings endpoints;
  endpoints.CaFile = server.CaFile().string();
  SetEndpointsForTest(endpoints);
  return true;
}

}  // namespace bench
