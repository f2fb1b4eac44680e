#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace testing_support {

// The demo world's server (tools/devserver) as a child process with its state in `state`, running
// until the object goes.
class DemoServer {
 public:
  explicit DemoServer(const std::filesystem::path& state);
  ~DemoServer();
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;

  // The endpoints file that points a launcher at this server; empty when it did not start.
  [[nodiscard]] const std::string& Endpoints() const { return endpoints_; }
  // Flips one of the demo world's switches ("launcher=current"); false when the server refused.
  [[nodiscard]] bool Switch(const std::string& query) const;

 private:
  pid_t pid_ = -1;
  std::string endpoints_;
};

}  // namespace testing_support
