#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "google_standin.h"
#include "support/app_fixture.h"
#include "support/https_server.h"

namespace testing_support {

// A private data folder and headless backend, plus the Google stand-in on a test HTTPS server
// with the endpoint settings pointed at it. No session bus is announced, so secrets go to the
// key file unless a test starts its own bus.
class UploadFixture : public AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Walks the sign-in page the way a browser would: the authorization URL, then its redirect to
  // the launcher's listener. False when a step failed.
  static bool FollowSignIn(const std::string& auth_url, const std::filesystem::path& ca_file);

  std::unique_ptr<TestHttpServer> server;
  std::unique_ptr<GoogleStandIn> google;
};

// A file of `size` bytes cut from the test pattern.
void WritePatternFile(const std::filesystem::path& file, std::uint64_t size);

}  // namespace testing_support
