#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_fixture.h"
#include "support/release_signer.h"
#include "support/zip_builder.h"

namespace update_test {

// The network fixture with an update server that serves what a test registers, a client folder,
// and a main window that records what the updaters post and answers their questions.
class UpdateFixture : public net_test::NetFixture {
 protected:
  void SetUp() override;

  // Serves `body` at `path` (exact path, any query).
  void Serve(const std::string& path, std::string body, int status = 200);
  // Builds a zip from the entries and serves it at `path`; returns the archive's size.
  std::size_t ServeZip(const std::string& path, const std::vector<testing_support::ZipEntrySpec>& entries);
  // A manifest with one asset of this URL (and size, 0 = left out).
  [[nodiscard]] std::string Manifest(const std::string& tag, const std::string& asset_path, std::size_t size = 0);
  // How many requests reached `path` (query ignored).
  [[nodiscard]] int Hits(const std::string& path) const;
  // The configured client folder (created).
  [[nodiscard]] std::filesystem::path Client() const { return Root() / "client"; }

  // The status texts posted so far (handles the queued messages first).
  [[nodiscard]] std::vector<std::string> Texts();

  std::vector<std::string> texts;           // WM_APP_STATUS_TEXT
  std::vector<std::uint64_t> asked;         // WM_APP_ASK_UPDATE kinds
  std::vector<std::string> apply_requests;  // WM_APP_APPLY_LAUNCHER_UPDATE paths
  int ask_answer = 7;                       // IDNO
  testing_support::SigningKey signer;       // the build's update key (named in the endpoints)

 private:
  int zips_ = 0;
  void Handle(const std::string& path, std::string body, int status);
};

}  // namespace update_test
