#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/endpoints.h"
#include "support/app_fixture.h"
#include "support/https_server.h"

namespace net_test {

// The app fixture plus a private temporary folder, an HTTPS server whose CA the launcher trusts,
// short time limits, and a record of the status texts and progress values the code posted.
class NetFixture : public testing_support::AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Handles the queued main-window messages and returns the status texts among them.
  std::vector<std::string> PostedTexts();
  std::vector<int> PostedProgress();
  [[nodiscard]] std::filesystem::path Temp() const { return Root() / "tmp"; }
  [[nodiscard]] std::vector<platform::MessageBoxSpec> Boxes() const { return desk->dialogs.Shown(); }

  testing_support::TestHttpServer server;
  EndpointSettings endpoints;

 private:
  void Drain();
  std::vector<std::string> texts_;
  std::vector<int> progress_;
};

}  // namespace net_test
