// Another user on the machine plants links and files under every name the updaters once used in
// the shared temporary folder, and a folder of their own where our scratch folder would go. The
// updaters, run as an ordinary user, must write nothing through any of them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "app/version.h"
#include "game/nameplates_exe.h"
#include "media/ffmpeg_loader.h"
#include "platform/paths.h"
#include "update/ffmpeg_bootstrap.h"
#include "update/launcher_update.h"
#include "update/program_file.h"
#include "update/ui_bootstrap.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr const char* kPlantedVariable = "QUORVEL_PLANTED_ROOT";

// Every name the launcher, page, FFmpeg, 41-yard and proxy downloads used in the shared folder.
constexpr const char* kFormerNames[] = {
    "quorvel_launcher_update.zip",
    "quorvel_upd_tmp",
    "quorvel_launcher_new",
    "quorvel_launcher_new.exe",
    "quorvel_launcher_new.webview.so",
    "QUORVEL-Launcher-Full.zip",
    "quorvel_ffmpeg_tmp",
    "WowClassic41yd.zip",
    "quorvel_debug.log",
    "hermes_update.zip",
};

// Runs as the ordinary user the outer test starts; skipped when run any other way.
class PlantedNamesInner : public UpdateFixture {
 protected:
  void SetUp() override {
    const char* planted = std::getenv(kPlantedVariable);
    if (!planted) GTEST_SKIP() << "runs only inside PlantedNamesTest";
    planted_ = planted;
    UpdateFixture::SetUp();
    setenv("TMPDIR", (planted_ / "tmp").c_str(), 1);
    setenv("XDG_CACHE_HOME", (planted_ / "cache").c_str(), 1);
    WriteFile(Client() / ".launcher_installed", "");
    IgnoreSystemFfmpegForTest(true);
    SetLauncherProgramPathForTest(Root() / "app" / "quorvel-launcher");
    WriteFile(Root() / "app" / "quorvel-launcher", "#!/bin/sh\n");
  }
  fs::path planted_;
};

TEST_F(PlantedNamesInner, UpdatersWriteNothingThroughPlantedNames) {
  ASSERT_NE(geteuid(), 0u);
  testing_support::ZipEntrySpec program{"quorvel-launcher", "#!/bin/sh\necho new\n"};
  std::vector<testing_support::ZipEntrySpec> entries{program, {"ui/index.html", "<html>new</html>"}};
  for (const std::string& name : FfmpegLibraryNames())
    entries.push_back({name, SystemFfmpegFiles().at(name), false, true});
  const std::size_t newer =
      ServeZip("/dl/newer/QUORVEL-Launcher-Full.zip", testing_support::SignedRelease(entries, "v9.0.0", signer));
  Serve("/primary/launcher/latest.json", Manifest("v9.0.0", "/dl/newer/QUORVEL-Launcher-Full.zip", newer));
  const std::size_t own =
      ServeZip("/dl/own/QUORVEL-Launcher-Full.zip", testing_support::SignedRelease(entries, kLauncherVersion, signer));
  Serve(std::string("/primary/launcher/") + kLauncherVersion + "/manifest.json",
        Manifest(kLauncherVersion, "/dl/own/QUORVEL-Launcher-Full.zip", own));
  const fs::path zip41 = Root() / "41.zip";
  ASSERT_TRUE(testing_support::WriteZip(zip41, {{"WowClassic41yd.exe", "MZ"}}));
  Serve("/primary/1.14.2/WowClassic41yd.zip", ReadFile(zip41));
  Serve("/primary/1.14.2/WowClassic41yd.zip.sig", signer.Sign(ReadFile(zip41)));

  // Each flow does its work in spite of the planted names.
  ask_answer = platform::IdYes;
  RunLauncherUpdateCheck();
  ASSERT_EQ(apply_requests.size(), 1u);
  EXPECT_EQ(ReadFile(apply_requests[0]), program.data);
  EXPECT_NE(fs::path(apply_requests[0]).parent_path(), planted_ / "cache" / "QUORVELLauncher");
  CheckAndBootstrapFFmpegDlls();
  EXPECT_TRUE(ReadFile(FfmpegLibraryFolder() / FfmpegLibraryNames()[3]) ==
              SystemFfmpegFiles().at(FfmpegLibraryNames()[3]));
  EXPECT_TRUE(CheckAndBootstrapUiFiles({}));
  EXPECT_FALSE(CheckAndEnsure41ydNameplatesExe(Client() / "_classic_era_").path.empty());
}

// The outer part: plants as root, then runs the inner test as nobody.
TEST(PlantedNamesTest, NothingIsWrittenThroughLinksOrFilesOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  std::string name = "/tmp/quorvel-planted-XXXXXX";
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path root = name;
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  // The victim: the ordinary user's own files, which a write through a planted link would change.
  const fs::path victim = root / "victim";
  WriteFile(victim / "victim.txt", "untouched");
  for (const fs::path& p : {victim, victim / "victim.txt"}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
  // The shared temporary folder (sticky, world-writable) and a scratch folder taken by root.
  const fs::path tmp = root / "tmp";
  const fs::path scratch = root / "cache" / "QUORVELLauncher";
  fs::create_directories(tmp);
  fs::create_directories(scratch);
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(scratch.c_str(), 0777), 0);
  for (const fs::path& folder : {tmp, scratch}) {
    for (const char* former : kFormerNames) {
      const bool is_folder = std::string(former).find('.') == std::string::npos;
      fs::create_symlink(is_folder ? victim : victim / "victim.txt", folder / former);
    }
  }
  WriteFile(scratch / "planted.txt", "root's");

  EXPECT_TRUE(
      RunAsNobody("PlantedNamesInner.*", std::string(kPlantedVariable) + "=" + root.string(), root / "inner.log"))
      << ReadFile(root / "inner.log");

  EXPECT_EQ(ReadFile(victim / "victim.txt"), "untouched");
  std::vector<std::string> in_victim;
  for (const auto& entry : fs::directory_iterator(victim)) in_victim.push_back(entry.path().filename().string());
  EXPECT_EQ(in_victim, std::vector<std::string>{"victim.txt"});
  for (const fs::path& folder : {tmp, scratch}) {
    for (const char* former : kFormerNames) EXPECT_TRUE(fs::is_symlink(folder / former)) << folder / former;
  }
  EXPECT_EQ(ReadFile(scratch / "planted.txt"), "root's");
  fs::remove_all(root);
}

}  // namespace
}  // namespace update_test
