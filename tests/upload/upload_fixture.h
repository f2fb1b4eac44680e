#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "google_standin.h"
#include "support/app_fixture.h"
#include "support/https_server.h"
#include "upload/drive_access.h"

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

// A user signed in through the stand-in's own sign-in, walked by a scripted browser, with the
// retry waits counted rather than slept.
class SignedInFixture : public UploadFixture {
 protected:
  void SetUp() override;
  // Signs in again (after a test dropped the tokens).
  [[nodiscard]] bool SignIn();
  [[nodiscard]] std::size_t CallsTo(const std::string& prefix) const;
  // The value of header `name` in the last request to a path starting with `path_prefix`.
  [[nodiscard]] std::string SeenHeader(const std::string& path_prefix, const std::string& name) const;
  [[nodiscard]] DriveAccess Api() { return DriveAccess(tokens, DataFolder(), fast); }
  [[nodiscard]] std::string Folder();
  [[nodiscard]] std::string Session(const std::filesystem::path& file, std::uint64_t size);

  DriveTokens tokens;
  std::vector<std::chrono::milliseconds> waits;
  RetryPolicy fast;
};

// A file of `size` bytes cut from the test pattern.
void WritePatternFile(const std::filesystem::path& file, std::uint64_t size);

}  // namespace testing_support
