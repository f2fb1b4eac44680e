#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/net_fixture.h"
#include "support/release_signer.h"
#include "support/zip_builder.h"

namespace update_test {

// The network fixture with an update server that serves what a test registers, a client folder,
// and a main window that records what the updaters post and answers their questions.
// The bytes of the system's FFmpeg libraries this build loads, by file name (the recorder's
// libraries must really load, so the tests install real ones).
[[nodiscard]] const std::map<std::string, std::string>& SystemFfmpegFiles();

// Runs this test program's tests matching `filter` as the unprivileged user nobody through
// setpriv, with `environment` ("NAME=value ...", may be empty) added; its output goes to `log`.
// True when exactly one test ran and passed. Only root can do this (callers skip otherwise).
[[nodiscard]] bool RunAsNobody(const std::string& filter, const std::string& environment,
                               const std::filesystem::path& log);
constexpr unsigned kNobody = 65534;

class UpdateFixture : public net_test::NetFixture {
 protected:
  void SetUp() override;

  // Serves `body` at `path` (exact path, any query).
  void Serve(const std::string& path, std::string body, int status = 200);
  // Builds a zip from the entries and serves it at `path`; returns the archive's size.
  std::size_t ServeZip(const std::string& path, const std::vector<testing_support::ZipEntrySpec>& entries);
  // The maker's signed list of accepted HermesProxy downloads on both servers, naming what is
  // served at each path with its version; `key` signs it (the build's key by default).
  void VouchForHermes(const std::vector<std::pair<std::string, std::string>>& served_as,
                      const testing_support::SigningKey* key = nullptr);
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
  struct Replies {
    std::mutex lock;
    std::map<std::string, std::pair<std::string, int>> by_path;
  };
  std::shared_ptr<Replies> replies_ = std::make_shared<Replies>();
  int zips_ = 0;
  void Handle(const std::string& path, std::string body, int status);
};

}  // namespace update_test
