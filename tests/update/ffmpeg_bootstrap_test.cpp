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
  static const std::string& Real(const std::string& name) { return SystemFfmpegFiles().at(name); }
  // The full archive, served under this build's own version manifest; `damaged` (a library name)
  // is served as bytes that do not load.
  void ServeArchive(const std::string& folder, const std::string& damaged = "") {
    std::vector<testing_support::ZipEntrySpec> entries;
    for (const std::string& name : FfmpegLibraryNames()) {
      testing_support::ZipEntrySpec entry{folder + name, name == damaged ? "not a library" : Real(name)};
      entry.store = true;  // already compact; deflating them would only slow the test down
      entries.push_back(entry);
    }
    entries.push_back({"ui/index.html", "<html></html>"});
    entries.push_back({"quorvel-webview.so", "module"});
    const std::size_t size =
        ServeZip("/dl/QUORVEL-Launcher-Full.zip", testing_support::SignedRelease(entries, "v4.7.8", signer));
    Serve(std::string("/primary/launcher/") + kLauncherVersion + "/manifest.json",
          Manifest("v4.7.8", "/dl/QUORVEL-Launcher-Full.zip", size));
  }
  // Always a new file, never written over one: a library the check loaded may still be mapped.
  void Put(const std::string& name, const std::string& bytes) {
    fs::remove(Client() / name);
    WriteFile(Client() / name, bytes);
  }
  void InstallRealLibraries() {
    for (const std::string& name : FfmpegLibraryNames()) Put(name, Real(name));
  }
  int Downloads() const { return Hits("/dl/QUORVEL-Launcher-Full.zip"); }
};

TEST_F(FfmpegBootstrapTest, PresentLibrariesAndAMissingClientNeedNoDownload) {
  ServeArchive("");
  InstallRealLibraries();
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

// Only the whole set of libraries, each one loading, is an installation: anything less is
// downloaded again.
TEST_F(FfmpegBootstrapTest, AnIncompleteOrDamagedSetIsInstalledAgain) {
  struct Case {
    const char* name;
    std::string missing;
    std::string damaged;
  };
  const Case cases[] = {{"one library missing", FfmpegLibraryNames()[0], ""},
                        {"only the codec library", "all but codec", ""},
                        {"one library damaged", "", FfmpegLibraryNames()[4]}};
  ServeArchive("");
  int downloads = 0;
  for (const Case& c : cases) {
    InstallRealLibraries();
    for (const std::string& name : FfmpegLibraryNames()) {
      if (name == c.missing || (c.missing == "all but codec" && name != Codec())) fs::remove(Client() / name);
    }
    if (!c.damaged.empty()) Put(c.damaged, "truncated");
    CheckAndBootstrapFFmpegDlls();
    EXPECT_EQ(Downloads(), ++downloads) << c.name;
    for (const std::string& name : FfmpegLibraryNames()) {
      EXPECT_TRUE(ReadFile(Client() / name) == Real(name)) << c.name << ": " << name;
    }
    EXPECT_EQ(Texts().back(), "FFmpeg libraries installed.") << c.name;
  }
}

// An archive with a library that does not load puts none of its libraries in place: the old set
// stays as it was and nothing half-copied is left beside it.
TEST_F(FfmpegBootstrapTest, ASetThatDoesNotLoadIsNotPutInPlace) {
  ServeArchive("", FfmpegLibraryNames()[2]);
  WriteFile(Client() / Codec(), "old");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_EQ(ReadFile(Client() / Codec()), "old");
  for (const std::string& name : FfmpegLibraryNames()) {
    if (name != Codec()) {
      EXPECT_FALSE(fs::exists(Client() / name)) << name;
    }
  }
  EXPECT_FALSE(fs::exists(Client() / ".quorvel_ffmpeg_staging"));
  EXPECT_NE(LogText().find("incomplete or do not load; nothing was put in place"), std::string::npos);
  EXPECT_EQ(Texts().back(), "FFmpeg install failed. Replay buffer will be unavailable.");
}

TEST_F(FfmpegBootstrapTest, LibrariesOneFolderDownAreInstalledFromTheVersionManifest) {
  ServeArchive("ffmpeg/");
  CheckAndBootstrapFFmpegDlls();
  for (const std::string& name : FfmpegLibraryNames()) EXPECT_TRUE(ReadFile(Client() / name) == Real(name)) << name;
  EXPECT_FALSE(fs::exists(Client() / "ui"));  // only the libraries are taken
  EXPECT_FALSE(fs::exists(Client() / "quorvel-webview.so"));
  EXPECT_FALSE(fs::exists(Client() / ".quorvel_ffmpeg_staging"));
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Texts().back(), "FFmpeg libraries installed.");
  EXPECT_FALSE(State().FfmpegBootstrapBusy);
}

TEST_F(FfmpegBootstrapTest, ResetMarkerReplacesInstalledLibrariesAndAKilledRunsLeftovers) {
  ServeArchive("");
  InstallRealLibraries();
  Put(Codec(), "old");
  WriteFile(Client() / ".quorvel_ffmpeg_staging" / Codec(), "half");
  WriteFile(DataFolder() / "ffmpeg_reset_pending", "");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_TRUE(ReadFile(Client() / Codec()) == Real(Codec()));
  EXPECT_FALSE(fs::exists(DataFolder() / "ffmpeg_reset_pending"));
  EXPECT_FALSE(fs::exists(Client() / ".quorvel_ffmpeg_staging"));
}

TEST_F(FfmpegBootstrapTest, TwoRequestsAtOnceDownloadOnce) {
  ServeArchive("");
  std::thread other([] { CheckAndBootstrapFFmpegDlls(); });
  CheckAndBootstrapFFmpegDlls();
  other.join();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_TRUE(ReadFile(Client() / Codec()) == Real(Codec()));
}

TEST_F(FfmpegBootstrapTest, ArchiveWithoutLibrariesReportsTheFailure) {
  ServeArchive("deep/er/");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_FALSE(fs::exists(Client() / Codec()));
  EXPECT_EQ(Texts().back(), "FFmpeg install failed. Replay buffer will be unavailable.");
}

}  // namespace
}  // namespace update_test
