/*
 * Tests for CheckAndBootstrapUiFiles, which makes sure the launcher's web page is in the data
 * folder's ui folder. It can take the page from an install-side ui folder, from a packaged copy,
 * or from a signed release archive downloaded from the test server. Each test runs on an
 * UpdateFixture whose launcher path lies under Root()/install/bin, so the layout a test writes
 * under Root()/install decides which source is used. Run passes the bootstrap a window factory
 * that records the opening title and text and returns a FakeBootWindow writing into the shared
 * BootLog, so tests can check texts, progress and whether the window was closed.
 */
#include "update/ui_bootstrap.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/version.h"
#include "update/program_file.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Records what the boot window was told.
struct BootLog {
  // Every SetText in call order. Run also pushes the opening "title|text" here when the window is
  // made, so front() is that pair.
  std::vector<std::string> texts;
  // Each percent in call order; tests look at the last one.
  std::vector<int> progress;
  // Counts only calls that turned the marquee on; SetMarquee(false) adds nothing.
  int marquees = 0;
  // True while a FakeBootWindow on this log exists and cleared by its destructor, so false after
  // Run means the window was destroyed.
  bool open = false;
};

// Holds a reference to a BootLog owned by the test, so the log must outlive the window. Copying is
// deleted, so only one object sets and clears open.
class FakeBootWindow final : public platform::BootWindow {
 public:
  explicit FakeBootWindow(BootLog& log) : log_(log) { log_.open = true; }
  ~FakeBootWindow() override { log_.open = false; }
  FakeBootWindow(const FakeBootWindow&) = delete;
  FakeBootWindow& operator=(const FakeBootWindow&) = delete;
  void SetText(const std::string& text) override { log_.texts.push_back(text); }
  void SetProgress(int percent) override { log_.progress.push_back(percent); }
  void SetMarquee(bool on) override { log_.marquees += on ? 1 : 0; }
  void Pump() override {}

 private:
  BootLog& log_;
};

// Keeps a BootLog per test, which Run's window factory writes into.
class UiBootstrapTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // Points the launcher program path into the fixture root, so the ui folders a test writes
    // under Root()/install are the ones the bootstrap sees.
    SetLauncherProgramPathForTest(Root() / "install" / "bin" / "quorvel-launcher");
  }
  void TearDown() override {
    // Cleared before the base teardown removes the root, so no later code is left with a path into
    // a deleted folder.
    SetLauncherProgramPathForTest({});
    UpdateFixture::TearDown();
  }
  // The bootstrap's result; false means the page could not be put in place, as in the test with no
  // server.
  bool Run() {
    return CheckAndBootstrapUiFiles([this](const std::string& title, const std::string& text) {
      boot.texts.push_back(title + "|" + text);
      return std::make_unique<FakeBootWindow>(boot);
    });
  }
  // Serves a signed full release zip holding a program file and the page under ui_folder. It also
  // serves a manifest at /primary/launcher/<version>/manifest.json that names the zip with its
  // exact size. The folder name is a parameter so an archive can use "UI" as well as "ui".
  void ServeArchive(const std::string& ui_folder) {
    const std::size_t size =
        ServeZip("/dl/QUORVEL-Launcher-Full.zip",
                 testing_support::SignedRelease({{"quorvel-launcher", "program"},
                                                 {ui_folder + "/index.html", "<html>downloaded</html>"},
                                                 {ui_folder + "/js/app.js", "app"}},
                                                kLauncherVersion, signer));
    Serve(std::string("/primary/launcher/") + kLauncherVersion + "/manifest.json",
          Manifest(kLauncherVersion, "/dl/QUORVEL-Launcher-Full.zip", size));
  }
  // Where the bootstrap places the page.
  fs::path Installed() const { return DataFolder() / "ui"; }
  BootLog boot;
};

// An install-side ui folder needs no request. With a ui_reset_pending marker, the second Run
// downloads the archive, replaces the page and deletes the marker and ui_download folder. It takes
// nothing but the ui folder and leaves no release.sha256 behind.
TEST_F(UiBootstrapTest, DevelopmentLayoutNeedsNothingUnlessAResetAskedForADownload) {
  fs::create_directories(Root() / "install" / "ui");
  EXPECT_TRUE(Run());
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(State().UiResetPending);

  ServeArchive("ui");
  WriteFile(Installed() / "index.html", "<html>old</html>");
  WriteFile(DataFolder() / "ui_reset_pending", "");
  EXPECT_TRUE(Run());
  EXPECT_TRUE(State().UiResetPending);
  EXPECT_EQ(ReadFile(Installed() / "index.html"), "<html>downloaded</html>");
  EXPECT_FALSE(fs::exists(DataFolder() / "ui_reset_pending"));
  EXPECT_FALSE(fs::exists(DataFolder() / "ui_download"));
  EXPECT_FALSE(fs::exists(DataFolder() / "quorvel-launcher"));  // only the "ui" folder is taken
  EXPECT_FALSE(fs::exists(Installed() / "release.sha256"));
}

// The page is placed together with its program; one left staged from before would not match the
// program now running.
TEST_F(UiBootstrapTest, APageStagedWithoutItsProgramIsRemovedNotShown) {
  // A page in ui_pending with no program staged beside it is deleted, and the installed page
  // stays, with no server contact.
  WriteFile(Installed() / "index.html", "<html>old</html>");
  WriteFile(DataFolder() / "ui_pending" / "index.html", "<html>staged</html>");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFile(Installed() / "index.html"), "<html>old</html>");
  EXPECT_FALSE(fs::exists(DataFolder() / "ui_pending"));
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(UiBootstrapTest, UpperCaseUiFolderInTheArchiveIsInstalledAsUi) {
  // Entries under "UI/" land in the lower-case ui folder, subfolders included.
  ServeArchive("UI");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFile(Installed() / "index.html"), "<html>downloaded</html>");
  EXPECT_EQ(ReadFile(Installed() / "js" / "app.js"), "app");
  ASSERT_FALSE(boot.texts.empty());
  // The first entry is the pair Run recorded when the window was made; the last is the extraction
  // step.
  EXPECT_EQ(boot.texts.front(), "QUORVEL Launcher|Downloading launcher UI (first-time setup)...");
  EXPECT_EQ(boot.texts.back(), "Extracting launcher UI...");
  ASSERT_FALSE(boot.progress.empty());
  // The last percent reported is 90, set before extraction begins.
  EXPECT_EQ(boot.progress.back(), 90);
  EXPECT_GE(boot.marquees, 1);  // the extraction's length is unknown
  EXPECT_FALSE(boot.open);
}

// The packaged copy under share/quorvel-launcher/ui is copied on first run without a download.
// Later runs keep the data folder's copy until .package-version names another version.
TEST_F(UiBootstrapTest, PackagedPageIsCopiedOnceAndFollowsThePackageUpgrade) {
  const fs::path packaged = Root() / "install" / "share" / "quorvel-launcher" / "ui";
  WriteFile(packaged / "index.html", "<html>packaged</html>");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFile(Installed() / "index.html"), "<html>packaged</html>");
  EXPECT_TRUE(server.Requests().empty());

  // A later start with the same package keeps what the data folder holds.
  WriteFile(Installed() / "index.html", "<html>kept</html>");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFile(Installed() / "index.html"), "<html>kept</html>");

  // The package manager upgraded the program: the copy came with another version and is replaced.
  WriteFile(Installed() / ".package-version", "v0.0.1\n");
  WriteFile(packaged / "index.html", "<html>upgraded</html>");
  EXPECT_TRUE(Run());
  EXPECT_EQ(ReadFile(Installed() / "index.html"), "<html>upgraded</html>");
}

// With nothing served, Run fails and shows two boxes: the backup prompt, then a single Download
// Failed box with no owner window. The boot window is closed and no ui folder is created.
TEST_F(UiBootstrapTest, NoServerShowsTheDownloadFailedBoxOnce) {
  EXPECT_FALSE(Run());
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);  // the backup prompt, then the failure
  EXPECT_EQ(boxes[0].caption, "Update Server Unavailable");
  EXPECT_EQ(boxes[1].caption, "Download Failed");
  EXPECT_FALSE(boxes[1].owned);
  EXPECT_FALSE(boot.open);
  EXPECT_FALSE(fs::exists(Installed()));
}

}  // namespace
}  // namespace update_test
