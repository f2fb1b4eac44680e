#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/net_fixture.h"
#include "net/stream_install.h"
#include "net/zip_directory.h"
#include "support/served_bytes.h"
#include "support/zip_builder.h"

namespace net_test {

using testing_support::BodyBytesAsked;
using testing_support::FileTree;

// A client-shaped archive: one top folder, nested folders, text that deflates and noise that does
// not, some entries stored, sizes from empty to a few hundred KB.
std::vector<testing_support::ZipEntrySpec> ClientEntries(std::mt19937& rng, int files);

// The tree `entries` unpack to with their top folder `top` left out.
std::map<std::string, std::string> Expected(const std::vector<testing_support::ZipEntrySpec>& entries,
                                            const std::string& top);

// The central directory of a whole archive in memory.
ZipDirectory DirectoryOf(const std::string& archive);

// An HTTPS server serving `served.zip` at /c.zip from disk, and a download beside an output folder.
class StreamInstallTest : public NetFixture {
 protected:
  void SetUp() override;
  StreamInstall Run(const StreamInstallOptions& options = {}, DownloadCallback progress = nullptr);
  [[nodiscard]] std::filesystem::path Out() const { return Root() / "out"; }
  [[nodiscard]] std::filesystem::path Part() const { return download_.native() + ".part"; }
  [[nodiscard]] std::filesystem::path Record() const { return download_.native() + ".part.record"; }
  // The record on disk vouches only for what is there: its written runs lie inside the bytes it
  // has, those bytes are the served archive's wherever no written (or unchecked) run gave them
  // back, and every hole of the ".part" among them lies in such a run.
  void ExpectRecordTrue();

  std::filesystem::path archive_;
  std::filesystem::path download_;
  std::shared_ptr<std::atomic<std::int64_t>> cut_ = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::atomic<std::int64_t> pending_cut_{-1};
};

}  // namespace net_test
