#include "update/ffmpeg_bootstrap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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
    SetFfmpegLibraryCheck(KeptFfmpegLibraryVouched);
  }
  void TearDown() override {
    SetFfmpegFolder("");
    SetFfmpegLibraryCheck({});
    IgnoreSystemFfmpegForTest(false);
    UpdateFixture::TearDown();
  }
  static std::string Codec() { return FfmpegLibraryNames()[3]; }
  static fs::path Libraries() { return FfmpegLibraryFolder(); }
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
  static void Put(const fs::path& file, const std::string& bytes) {
    fs::remove(file);
    WriteFile(file, bytes);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The libraries the demo world's release carries, installed by a first run.
  void Install() {
    ServeArchive("");
    CheckAndBootstrapFFmpegDlls();
    ASSERT_TRUE(ReadFile(Libraries() / Codec()) == Real(Codec()));
  }
  int Downloads() const { return Hits("/dl/QUORVEL-Launcher-Full.zip"); }
};

TEST_F(FfmpegBootstrapTest, InstalledLibrariesLiveInAPrivateFolderAndNeedNoSecondDownload) {
  ASSERT_NO_FATAL_FAILURE(Install());
  EXPECT_EQ(FfmpegFolder(), Libraries());
  EXPECT_EQ(fs::status(Libraries()).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const std::string& name : FfmpegLibraryNames()) EXPECT_FALSE(fs::exists(Client() / name)) << name;
  CheckAndBootstrapFFmpegDlls();
  EXPECT_NE(LogText().find("DLLs already present"), std::string::npos);
  EXPECT_EQ(Downloads(), 1);

  fs::remove(Client() / ".launcher_installed");
  fs::remove(Libraries() / Codec());
  CheckAndBootstrapFFmpegDlls();
  EXPECT_NE(LogText().find("client not installed yet, skipping"), std::string::npos);
  EXPECT_EQ(Downloads(), 1);
}

// Only the whole set, each library matching the kept signed list, of this user and written by
// nobody else, is an installation: anything less is downloaded again. Nothing is loaded to tell.
TEST_F(FfmpegBootstrapTest, AnIncompleteChangedOrOpenSetIsInstalledAgain) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const fs::path codec = Libraries() / Codec();
  const Case cases[] = {
      {"one library missing", [&] { fs::remove(Libraries() / FfmpegLibraryNames()[0]); }},
      {"one library changed", [&] { Put(codec, Real(Codec()) + "x"); }},
      {"one library others may write", [&] { fs::permissions(codec, fs::perms::others_write, fs::perm_options::add); }},
      {"a folder others may enter",
       [&] { fs::permissions(Libraries(), fs::perms::others_exec, fs::perm_options::add); }},
      {"the signed list changed", [&] { WriteFile(Libraries() / "release.sha256", "quorvel-release 1\n"); }},
      {"a library replaced by a link", [&] {
         fs::remove(codec);
         fs::create_symlink(Root() / "elsewhere.so", codec);
       }}};
  ASSERT_NO_FATAL_FAILURE(Install());
  int downloads = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    CheckAndBootstrapFFmpegDlls();
    EXPECT_EQ(Downloads(), ++downloads);
    for (const std::string& name : FfmpegLibraryNames())
      EXPECT_TRUE(ReadFile(Libraries() / name) == Real(name)) << name;
    EXPECT_FALSE(fs::is_symlink(codec));
    EXPECT_EQ(Texts().back(), "FFmpeg libraries installed.");
    EXPECT_FALSE(FfmpegLoaded());
  }
}

// Libraries planted where the launcher once looked (the game folder, which the client archive,
// a repair or another user may write), or slipped into the private folder, never run their code:
// the start and the recorder load only what the kept signed list vouches for.
TEST_F(FfmpegBootstrapTest, PlantedLibrariesAreNeverLoaded) {
  const fs::path marker = Root() / "planted-ran";
  setenv("QUORVEL_PLANTED_MARKER", marker.c_str(), 1);
  const std::string planted = ReadFile(QUORVEL_PLANTED_LIBRARY);
  ASSERT_FALSE(planted.empty());
  for (const std::string& name : FfmpegLibraryNames()) {
    WriteFile(Client() / name, planted);
    WriteFile(Client() / "_classic_era_" / name, planted);
  }
  ASSERT_NO_FATAL_FAILURE(Install());  // the start's bootstrap
  EXPECT_FALSE(fs::exists(marker));

  // The same library in the private folder, in place of the maker's codec library.
  Put(Libraries() / Codec(), planted);
  EXPECT_FALSE(KeptFfmpegLibraryVouched(Libraries() / Codec()));
  EXPECT_FALSE(LoadFFmpegFrom(FfmpegSearchFolders(), false));  // the recorder's start
  EXPECT_FALSE(fs::exists(marker));

  // The next start puts the maker's library back, and the recorder starts with it.
  CheckAndBootstrapFFmpegDlls();
  EXPECT_EQ(Downloads(), 2);
  EXPECT_TRUE(LoadFFmpegFrom(FfmpegSearchFolders(), false));
  EXPECT_FALSE(fs::exists(marker));
  unsetenv("QUORVEL_PLANTED_MARKER");
}

// An archive with a library that does not load puts none of its libraries in place: the old set
// stays as it was and nothing half-copied is left beside it.
TEST_F(FfmpegBootstrapTest, ASetThatDoesNotLoadIsNotPutInPlace) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ServeArchive("", FfmpegLibraryNames()[2]);
  WriteFile(DataFolder() / "ffmpeg_reset_pending", "");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_EQ(Downloads(), 2);
  for (const std::string& name : FfmpegLibraryNames()) EXPECT_TRUE(ReadFile(Libraries() / name) == Real(name)) << name;
  EXPECT_FALSE(fs::exists(DataFolder() / ".ffmpeg_staging"));
  EXPECT_NE(LogText().find("incomplete or do not load; nothing was put in place"), std::string::npos);
  EXPECT_EQ(Texts().back(), "FFmpeg libraries installed.");  // the old set is still whole
}

TEST_F(FfmpegBootstrapTest, LibrariesOneFolderDownAreInstalledFromTheVersionManifest) {
  ServeArchive("ffmpeg/");
  CheckAndBootstrapFFmpegDlls();
  for (const std::string& name : FfmpegLibraryNames()) EXPECT_TRUE(ReadFile(Libraries() / name) == Real(name)) << name;
  EXPECT_FALSE(fs::exists(Libraries() / "ui"));  // only the libraries and their list are taken
  EXPECT_FALSE(fs::exists(Libraries() / "quorvel-webview.so"));
  EXPECT_FALSE(fs::exists(DataFolder() / ".ffmpeg_staging"));
  EXPECT_EQ(Hits("/primary/launcher/latest.json"), 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Texts().back(), "FFmpeg libraries installed.");
  EXPECT_FALSE(State().FfmpegBootstrapBusy);
}

TEST_F(FfmpegBootstrapTest, ResetMarkerReplacesInstalledLibrariesAndAKilledRunsLeftovers) {
  ASSERT_NO_FATAL_FAILURE(Install());
  WriteFile(DataFolder() / ".ffmpeg_staging" / Codec(), "half");
  WriteFile(DataFolder() / "ffmpeg_reset_pending", "");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_EQ(Downloads(), 2);
  EXPECT_TRUE(ReadFile(Libraries() / Codec()) == Real(Codec()));
  EXPECT_FALSE(fs::exists(DataFolder() / "ffmpeg_reset_pending"));
  EXPECT_FALSE(fs::exists(DataFolder() / ".ffmpeg_staging"));
}

TEST_F(FfmpegBootstrapTest, TwoRequestsAtOnceDownloadOnce) {
  ServeArchive("");
  std::thread other([] { CheckAndBootstrapFFmpegDlls(); });
  CheckAndBootstrapFFmpegDlls();
  other.join();
  EXPECT_EQ(Downloads(), 1);
  EXPECT_TRUE(ReadFile(Libraries() / Codec()) == Real(Codec()));
}

TEST_F(FfmpegBootstrapTest, ArchiveWithoutLibrariesReportsTheFailure) {
  ServeArchive("deep/er/");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_FALSE(fs::exists(Libraries() / Codec()));
  EXPECT_EQ(Texts().back(), "FFmpeg install failed. Replay buffer will be unavailable.");
}

}  // namespace
}  // namespace update_test
