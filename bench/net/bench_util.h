#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/https_server.h"

namespace bench {

// Seconds the call took.
[[nodiscard]] double TimeIt(const std::function<void()>& call);
[[nodiscard]] double Median(std::vector<double> values);
// CPU seconds (user + system) this process and its waited-for children have used so far.
[[nodiscard]] double CpuSeconds();
// Runs a shell command; its exit status.
int Run(const std::string& command);
// Flushes dirty pages so one run's write-back does not land in the next run's time.
void Settle();
// A scratch folder under the build tree (big files stay off tmpfs).
[[nodiscard]] std::filesystem::path ScratchFolder(const std::string& name);
[[nodiscard]] int RunsFromArgs(int argc, char** argv, int fallback);
// Starts the server and points the launcher's CA setting at it; false (said on stderr) when it did
// not start.
[[nodiscard]] bool StartTrustedServer(testing_support::TestHttpServer& server);

}  // namespace bench
