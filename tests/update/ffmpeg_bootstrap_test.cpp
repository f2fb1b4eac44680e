#include "update/ffmpeg_bootstrap.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.h"
#include "app/version.h"
#include "media/ffmpeg_loader.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(SharedLibraryNameTest, SonamesAndPlainNames) {
  for (const char* yes : {"libavcodec.so", "libavcodec.so.59", "libavcodec.so.59.37.100"}) {
    EXPECT_TRUE(IsSharedLibraryName(yes)) << yes;
  }
  for (const char* no : {"avcodec-62.dll", "libavcodec.sox", ".so", "lib.so", "readme.txt", "libfoo.so-old",
                         "quorvel-webview.so", "libavcodec.so.sig", "libavcodec.so.59.sig", "libavcodec.so."}) {
    EXPECT_FALSE(IsSharedLibraryName(no)) << no;
  }
}

class FfmpegBootstrapTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    WriteFile(Client() / ".launcher_installed", "");
    IgnoreSystemFfmpegForTest(true);
  }
  void TearDown() override {
    SetFfmpegFolder("");
    IgnoreSystemFfmpegForTest(false);
    UpdateFixture::TearDown();
  }
  static std::string Codec() { return FfmpegLibraryNames()[3]; }
  // The full archive, served under this build's own version manifest.
  void ServeArchive(const std::string& folder, const std::string& content) {
    std::vector<testing_support::ZipEntrySpec> entries;
    for (const std::string& name : FfmpegLibraryNames()) entries.push_back({folder + name, content});
    entries.push_back({"ui/index.html", "<html></html>"});
    entries.push_back({"quorvel-webview.so", "module"});
    const std::size_t size =
        ServeZip("/dl/QUORVEL-Launcher-Full.zip", testing_support::SignedRelease(entries, "v4.7.8", signer));
    Serve(std::string("/primary/launcher/") + kLauncherVersion + "/manifest.json",
          Manifest("v4.7.8", "/dl/QUORVEL-Launcher-Full.zip", size));
  }
  int Downloads() const { return Hits("/dl/QUORVEL-Launcher-Full.zip"); }
};

TEST_F(FfmpegBootstrapTest, PresentLibrariesAndAMissingClientNeedNoDownload) {
  ServeArchive("", "new");
  WriteFile(Client() / Codec(), "old");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_EQ(FfmpegFolder(), Client());
  EXPECT_NE(LogText().find("DLLs already present"), std::string::npos);

  fs::remove(Client() / ".launcher_installed");
  fs::remove(Client() / Codec());
  CheckAndBootstrapFFmpegDlls();
  EXPECT_NE(LogText().find("client not installed yet, skipping"), std::string::npos);
  EXPECT_EQ(Downloads(), 0);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(FfmpegBootstrapTest, LibrariesOneFolderDownAreInstalledFromTheVersionManifest) {
  ServeArchive("ffmpeg/", "lib");
  CheckAndBootstrapFFmpegDlls();
  for (const std::string& name : FfmpegLibraryNames()) EXPECT_EQ(ReadFile(Client() / name), "lib") << name;
  EXPECT_FALSE(fs::exists(Client() / "ui"));  // only the libraries are taken
  EXPECT_FALSE(fs::exists(Client() / "quorvel-webview.so"));
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Texts().back(), "FFmpeg libraries installed.");
  EXPECT_FALSE(State().FfmpegBootstrapBusy);
}

TEST_F(FfmpegBootstrapTest, ResetMarkerReplacesInstalledLibraries) {
  ServeArchive("", "new");
  WriteFile(Client() / Codec(), "old");
  WriteFile(DataFolder() / "ffmpeg_reset_pending", "");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_EQ(ReadFile(Client() / Codec()), "new");
  EXPECT_FALSE(fs::exists(DataFolder() / "ffmpeg_reset_pending"));
}

TEST_F(FfmpegBootstrapTest, TwoRequestsAtOnceDownloadOnce) {
  ServeArchive("", "lib");
  std::thread other([] { CheckAndBootstrapFFmpegDlls(); });
  CheckAndBootstrapFFmpegDlls();
  other.join();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_EQ(ReadFile(Client() / Codec()), "lib");
}

TEST_F(FfmpegBootstrapTest, ArchiveWithoutLibrariesReportsTheFailure) {
  ServeArchive("deep/er/", "lib");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_FALSE(fs::exists(Client() / Codec()));
  EXPECT_EQ(Texts().back(), "FFmpeg install failed. Replay buffer will be unavailable.");
}

}  // namespace
}  // namespace update_test
