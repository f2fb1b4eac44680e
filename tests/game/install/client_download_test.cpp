/*
 * Checks that a Pause pressed just as the last body byte arrives does not outlive a finished
 * client install. An `HttpClient` wrapper forwards every call to the real curl client. Each body
 * request's wrapper counts the bytes read and sets the paused flag once the count covers the span
 * named in Content-Range. The install must still complete, leave the flag and its marker cleared,
 * and let a second install run without a Resume.
 */
#include "game/client_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/config.h"
#include "game/install/install_fixture.h"
#include "net/transfer_control.h"
#include "platform/backends.h"
#include "platform/curl/curl_backend.h"
#include "support/file_route.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using install_test::InstallFixture;
using testing_support::ReadFile;

// Hands out the real requests, and presses Pause the moment the last byte of a body range is read:
// the installer then has every byte and only its last files left to write.
class PressAtTheLastByte final : public platform::HttpClient {
 public:
  explicit PressAtTheLastByte(std::unique_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {}
  // Requests with a suffix range (`Range: bytes=-N`) fetch the archive's tail, so they are not
  // treated as body reads and never press Pause.
  std::unique_ptr<platform::HttpRequest> OpenGet(const platform::HttpRequestSpec& spec, std::uint32_t* error) override {
    auto request = inner_->OpenGet(spec, error);
    if (!request) return nullptr;
    const bool body = std::none_of(spec.headers.begin(), spec.headers.end(),
                                   [](const std::string& h) { return h.rfind("Range: bytes=-", 0) == 0; });
    return std::make_unique<Request>(std::move(request), body);
  }

 private:
  class Request final : public platform::HttpRequest {
   public:
    Request(std::unique_ptr<platform::HttpRequest> inner, bool body) : inner_(std::move(inner)), body_(body) {}
    bool Send() override { return inner_->Send(); }
    std::uint32_t Status() const override { return inner_->Status(); }
    std::optional<std::string> Header(std::string_view name) const override { return inner_->Header(name); }
    std::uint32_t Error() const override { return inner_->Error(); }
    void StopWhen(const std::atomic<bool>* flag) override { inner_->StopWhen(flag); }
    // For example, with `Content-Range: bytes 100-199/500`, Pause is pressed on the read that
    // brings `read_` to 100.
    std::size_t Read(std::span<char> buffer) override {
      const std::size_t n = inner_->Read(buffer);
      read_ += n;
      unsigned long long first = 0, last = 0, total = 0;
      const std::string range = Header("Content-Range").value_or("");
      if (body_ && n != 0 && std::sscanf(range.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3 &&
          read_ == last - first + 1) {
        SetClientDownloadPaused(true);  // what the page's Pause button does
      }
      return n;
    }

   private:
    std::unique_ptr<platform::HttpRequest> inner_;
    bool body_;
    // Bytes read so far by this one request, summed across calls.
    std::uint64_t read_ = 0;
  };
  std::unique_ptr<platform::HttpClient> inner_;
};

class ClientDownloadTest : public InstallFixture {
 protected:
  // Removes the wrapper and clears the pause so later tests start with the default client and no
  // pause.
  void TearDown() override {
    platform::InstallHttpClient(nullptr);
    SetClientDownloadPaused(false);
    InstallFixture::TearDown();
  }
};

TEST_F(ClientDownloadTest, APausePressedAsTheLastByteComesDoesNotOutliveTheFinishedInstall) {
  const fs::path archive = Root() / "served.zip";
  ASSERT_TRUE(testing_support::WriteZip(archive, {{.name = "WOW/client/a.bin", .data = std::string(200000, 'a')},
                                                  {.name = "WOW/client/b.bin", .data = std::string(300000, 'b')}}));
  testing_support::ServeFileFromDisk(server.Raw(), "/c.zip", archive);
  ASSERT_TRUE(server.Start());
  platform::Backends real;
  platform::curl::AddTo(real);
  // Default timeouts for the real client inside the wrapper.
  platform::InstallHttpClient(std::make_unique<PressAtTheLastByte>(real.http_client(platform::HttpTimeouts{})));
  // Starts unpaused, so the only press is the wrapper's.
  SetClientDownloadPaused(false);

  DownloadProgress progress{"Downloading game client...", 100};
  EXPECT_EQ(InstallClientArchive(server.Url("/c.zip"), Root() / "first" / "dl.zip", Root() / "first", progress),
            ClientArchiveResult::kInstalled);
  EXPECT_EQ(ReadFile(Root() / "first" / "client" / "b.bin"), std::string(300000, 'b'));
  // The page shows no "Resume" for an installation that is whole, not after a restart either.
  EXPECT_FALSE(ClientDownloadPaused());
  // The pause is also kept as an on-disk marker; it must be gone so a restart shows no Resume
  // either.
  EXPECT_FALSE(MarkerExists("client_download_paused"));

  // The next download starts rather than waiting for a Resume.
  platform::InstallHttpClient(nullptr);
  EXPECT_EQ(InstallClientArchive(server.Url("/c.zip"), Root() / "second" / "dl.zip", Root() / "second", progress),
            ClientArchiveResult::kInstalled);
}

}  // namespace
