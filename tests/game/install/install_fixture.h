#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/https_server.h"

namespace install_test {

// A Classic Era or Vanilla client laid out on disk with real program files.
struct ClientSpec {
  int type = 1;
  int major = 1, minor = 14, patch = 2;
  bool versioned = true;  // false: programs without a version block
  bool hermes = true;     // Classic Era companions beside the client root
  bool arctium = true;
};
// Writes the client into `root` (the client root) and returns the program's path.
std::filesystem::path WriteClient(const std::filesystem::path& root, const ClientSpec& layout);

// The real main window procedure with the installation's routes, a headless desk whose page
// answers modals from a queue, and an HTTPS server the launcher trusts.
class InstallFixture : public testing_support::AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Handles messages until `count` WM_APP_WORKER_DONE (or WM_APP_TRANSFER_DONE) were handled.
  bool WaitWorkerDone(int count = 1);
  bool WaitTransferDone();
  [[nodiscard]] std::vector<std::string> Captions() const;
  [[nodiscard]] std::string BoxText(const std::string& caption) const;

  testing_support::TestHttpServer server;
  std::deque<int> modal_answers;          // what the page answers, in order
  std::vector<std::string> modals;        // the modals the page was asked to show
  std::vector<std::string> status_texts;  // WM_APP_STATUS_TEXT payloads and StatusTable lines, in order
  std::vector<std::uint64_t> worker_results;
  std::vector<std::uint64_t> play_ready;
  int browse_reposts = 0;  // CMD_BROWSE posted by the flow itself (not run in these tests)
  int transfer_commands = 0;
  bool run_browse = false;
  std::atomic<int> transfer_done{-1};
};

}  // namespace install_test
