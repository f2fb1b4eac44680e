// The upload window's behaviour, driven through its clicks with a recording window in place of
// the GTK one, on the headless main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "app/app_state.h"
#include "app/messages.h"
#include "app/ports.h"
#include "app/shell/window_proc.h"
#include "platform/backends.h"
#include "platform/user_secret.h"
#include "recorder/recorder_settings.h"
#include "upload/drive_tokens.h"
#include "upload/google_sign_in.h"
#include "upload/upload.h"
#include "upload/upload_job.h"
#include "upload/upload_messages.h"
#include "upload_fixture.h"
#include "upload_video.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::UploadFixture;

// Everything the upload window was told, filled in by RecordingWindow. A progress of -1 means it
// was never set.
struct Seen {
  std::vector<platform::UploadRow> rows;
  std::vector<int> thumbnails;  // rows that got a picture
  std::vector<std::string> statuses;
  int progress = -1;
  bool enabled = true, connected = false, folder_link = false, presented = false;
  std::string result_link;
  // Follows SetRows: 0 for the first row, or -1 when the list is empty.
  int selected = 0;
};

// Writes every call into a Seen that the test owns; the Seen must outlive the window.
class RecordingWindow final : public platform::UploadWindow {
 public:
  explicit RecordingWindow(Seen* seen) : s_(seen) {}
  void SetRows(const std::vector<platform::UploadRow>& rows) override {
    s_->rows = rows;
    s_->selected = rows.empty() ? -1 : 0;
  }
  void SetRowDuration(int row, const std::string& d) override {
    // at() throws for a row that was never listed, so a stray duration shows up as an exception.
    s_->rows.at(static_cast<std::size_t>(row)).duration = d;
  }
  // Only the row index is kept; the size and the pixels are dropped.
  void SetRowThumbnail(int row, int, int, const std::vector<std::uint8_t>&) override { s_->thumbnails.push_back(row); }
  void ClearThumbnails() override { s_->thumbnails.clear(); }
  int SelectedRow() const override { return s_->selected; }
  void SetStatus(const std::string& text) override { s_->statuses.push_back(text); }
  void SetProgress(int percent) override { s_->progress = percent; }
  void SetUploadEnabled(bool enabled) override { s_->enabled = enabled; }
  void SetConnection(bool connected, bool folder) override {
    s_->connected = connected;
    s_->folder_link = folder;
  }
  void Present() override { s_->presented = true; }
  // True once Present was called.
  bool Visible() const override { return s_->presented; }
  void ShowResult(const std::string& link) override { s_->result_link = link; }

 private:
  Seen* s_;
};

class UploadWindowTest : public UploadFixture {
 protected:
  // The fixture's endpoints come first. An earlier test's window is dropped before the upload
  // command is installed. The factory hands this test the callbacks and a RecordingWindow.
  void SetUp() override {
    UploadFixture::SetUp();
    ResetUploadWindow();
    InstallUpload();
    desk->loop.SetWindowProc(MainWindowProc);
    SetUploadWindowFactory([this](void*, platform::UploadWindowCallbacks cb) {
      callbacks = cb;
      return std::make_unique<RecordingWindow>(&seen);
    });
    saves = Root() / "Videos";
    fs::create_directories(saves);
    // The window lists the files of this folder.
    EditLiveSettings([this](RecorderSettings& s) { s.SaveFolder = saves.string(); });
  }
  void TearDown() override {
    // The window is dropped while its factory and the fixture still exist.
    ResetUploadWindow();
    SetUploadWindowFactory(nullptr);
    UploadFixture::TearDown();
  }
  // Tests read `seen` right after Open, which relies on Send handling the command before it
  // returns.
  void Open() { desk->loop.Send(platform::MakeMessage(WM_COMMAND, CMD_UPLOAD_REPLAYS)); }
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return desk->loop.PumpUntil(done, limit);
  }
  std::vector<platform::MessageBoxSpec> Boxes() const { return desk->dialogs.Shown(); }
  // Matches any status shown so far, not only the last one.
  bool Has(const std::string& status) const {
    return std::find(seen.statuses.begin(), seen.statuses.end(), status) != seen.statuses.end();
  }

  Seen seen;
  platform::UploadWindowCallbacks callbacks;
  fs::path saves;
};

TEST_F(UploadWindowTest, EmptyFolderListsNothingAndUploadAsksForAVideo) {
  Open();
  EXPECT_TRUE(seen.presented);
  EXPECT_TRUE(seen.rows.empty());
  EXPECT_FALSE(seen.connected);
  // "Connecting..." shows while the stored tokens are checked; the wait ends when the check's
  // answer arrives.
  ASSERT_TRUE(PumpUntil([&] { return seen.statuses.back() != "Connecting..."; }));
  EXPECT_EQ(seen.statuses.back(), "Select a video above to upload on Google Drive");
  // Row -1 means nothing is selected.
  callbacks.upload(-1);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "No Video Selected");
  EXPECT_EQ(Boxes()[0].text, "Please select a video to upload.");
  EXPECT_EQ(Boxes()[0].icon, platform::Icon::Information);
}

TEST_F(UploadWindowTest, OnlyFilesAboveOneGibAskAboutTheQuota) {
  // One file of exactly 1 GiB and one file a byte larger; only the larger one asks about the
  // quota.
  for (const auto& [name, size] : {std::pair{"a_exact.mp4", 1ull << 30}, std::pair{"b_more.mp4", (1ull << 30) + 1}}) {
    std::ofstream(saves / name).close();
    fs::resize_file(saves / name, size);  // sparse: no real gigabyte on disk
  }
  Open();
  ASSERT_EQ(seen.rows.size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return seen.statuses.back() != "Connecting..."; }));  // the keyring answered
  seen.statuses.clear();
  // The row order is not assumed, so the larger file's index is looked up.
  const int more = seen.rows[0].name == "b_more.mp4" ? 0 : 1;
  // The queued No answers the "Large File" box.
  desk->dialogs.QueueAnswer(platform::IdNo);
  callbacks.upload(more);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].caption, "Large File");
  EXPECT_EQ(Boxes()[0].text,
            "This video is 1.0 GB and will use that amount of your Google Drive quota (15 GB free on a new "
            "account).\r\n\r\nContinue?");
  EXPECT_FALSE(Has("Connecting..."));  // No stops it

  // Exactly 1 GiB starts at once. No browser can be opened here, so the upload ends in the
  // sign-in failure, shown in the status line and a box.
  SetBrowserOpener([](const std::string&) { return false; });
  // 1 - more picks the other row: 0 becomes 1, and 1 becomes 0.
  callbacks.upload(1 - more);
  // Still one box, so the exact-GiB file started without asking.
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_FALSE(seen.enabled);
  EXPECT_EQ(seen.statuses.back(), "Connecting...");
  ASSERT_TRUE(PumpUntil([&] { return seen.enabled; }));
  EXPECT_EQ(seen.statuses.back(), "Google sign-in failed or timed out.");
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[1].caption, "Upload Failed");
  EXPECT_EQ(Boxes()[1].icon, platform::Icon::Error);
}

TEST_F(UploadWindowTest, FirstUploadSignsInUploadsAndShowsTheLinkThenDisconnectForgetsTheAccount) {
  // 65 seconds is shown as "1:05" below.
  ASSERT_TRUE(testing_support::MakeTestVideo(saves / "QUORVEL-Replay_2026-01-02_03-04-05.mp4", 65, "blue"));
  const auto ca = server->CaFile();
  SetBrowserOpener([ca](const std::string& url) {
    std::thread([url, ca] { (void)FollowSignIn(url, ca); }).detach();
    return true;
  });
  Open();
  ASSERT_EQ(seen.rows.size(), 1u);
  // Duration and thumbnail come from the file, posted back by the worker.
  ASSERT_TRUE(PumpUntil([&] { return !seen.thumbnails.empty(); }, 10s));
  EXPECT_EQ(seen.rows[0].duration, "1:05");

  callbacks.upload(0);
  ASSERT_TRUE(PumpUntil([&] { return seen.enabled; }));
  ASSERT_FALSE(seen.result_link.empty()) << seen.statuses.back();
  // Each status is checked for presence only, not for order.
  const std::vector<std::string> expected = {"Connecting...",
                                             "Waiting for Google sign-in in your browser...",
                                             "Completing Google sign-in...",
                                             "Checking Google Drive folder...",
                                             "Creating 'QUORVEL Replays' folder...",
                                             "Starting upload...",
                                             "Uploading...",
                                             "Setting share permissions...",
                                             "Upload complete!"};
  for (const auto& text : expected) EXPECT_TRUE(Has(text)) << text;
  EXPECT_NE(std::find_if(seen.statuses.begin(), seen.statuses.end(),
                         [](const std::string& t) { return t.rfind("Uploading... 100%", 0) == 0; }),
            seen.statuses.end());
  // Progress is back at 0 once the upload has finished.
  EXPECT_EQ(seen.progress, 0);
  // The connection state arrives after the upload's result.
  ASSERT_TRUE(PumpUntil([&] { return seen.connected; }));
  EXPECT_TRUE(seen.folder_link);
  // The link is built from the server base and the id of the uploaded file.
  EXPECT_EQ(seen.result_link, server->BaseUrl() + "/file/d/" + google->LastFileId() + "/view?usp=drivesdk");
  EXPECT_EQ(testing_support::ReadFile(*google->UploadedFile(google->LastFileId())),
            testing_support::ReadFile(saves / "QUORVEL-Replay_2026-01-02_03-04-05.mp4"));

  // The queued Yes confirms the disconnect. Disconnecting removes the token file and clears the
  // cached folder id.
  desk->dialogs.QueueAnswer(platform::IdYes);
  callbacks.disconnect();
  EXPECT_EQ(Boxes().back().caption, "Disconnect Google Drive");
  EXPECT_FALSE(seen.connected);
  EXPECT_FALSE(seen.folder_link);
  EXPECT_EQ(seen.statuses.back(), "Select a video above to upload on Google Drive");
  EXPECT_FALSE(fs::exists(DataFolder() / kDriveTokenFileName));
  EXPECT_EQ(CachedDriveFolderId(), "");
}

TEST_F(UploadWindowTest, DisconnectDuringAnUploadStaysDisconnected) {
  testing_support::WritePatternFile(saves / "clip.mp4", 1000);
  // The browser comes back only after the user pressed "Disconnect": the upload then holds
  // tokens of an account the user has let go.
  const auto ca = server->CaFile();
  // The sign-in walk is held back until the test has pressed Disconnect; the opener itself returns
  // true at once.
  std::promise<void> disconnected;
  std::shared_future<void> go = disconnected.get_future().share();
  std::atomic<bool> asked{false};
  SetBrowserOpener([ca, go, &asked](const std::string& url) {
    asked = true;
    std::thread([url, ca, go] {
      go.wait();
      (void)FollowSignIn(url, ca);
    }).detach();
    return true;
  });
  Open();
  callbacks.upload(0);
  ASSERT_TRUE(PumpUntil([&] { return asked.load(); }));
  EXPECT_TRUE(State().UploadRunning);  // quitting now asks first
  desk->dialogs.QueueAnswer(platform::IdYes);
  callbacks.disconnect();
  // Released only after the disconnect, so the sign-in finishes for an account already let go.
  disconnected.set_value();
  ASSERT_TRUE(PumpUntil([&] { return seen.enabled; }));
  EXPECT_FALSE(seen.result_link.empty()) << seen.statuses.back();  // the upload itself went through
  EXPECT_FALSE(State().UploadRunning);
  // The late sign-in's tokens are not written back to the file.
  EXPECT_FALSE(fs::exists(DataFolder() / kDriveTokenFileName));
  EXPECT_EQ(CachedDriveFolderId(), "");
  EXPECT_FALSE(seen.connected);
  EXPECT_FALSE(seen.folder_link);
}

TEST_F(UploadWindowTest, ARefusedShareIsToldBeforeTheLink) {
  testing_support::WritePatternFile(saves / "clip.mp4", 1000);
  const auto ca = server->CaFile();
  SetBrowserOpener([ca](const std::string& url) {
    std::thread([url, ca] { (void)FollowSignIn(url, ca); }).detach();
    return true;
  });
  google->share_status = 403;
  Open();
  callbacks.upload(0);
  ASSERT_TRUE(PumpUntil([&] { return seen.enabled; }));
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().caption, "Sharing Failed");
  // The same text appears both in the box and on the status line.
  EXPECT_EQ(Boxes().back().text, kShareFailed);
  EXPECT_EQ(seen.statuses.back(), kShareFailed);
  EXPECT_FALSE(seen.result_link.empty());  // the video is there; the owner can still open it
}

TEST_F(UploadWindowTest, TheWindowAnswersWhileTheKeyringWaitsForThePlayer) {
  // Tokens protected with a key kept in the desktop's keyring, which is locked: its lookup waits
  // until the player answers the unlock prompt.
  const platform::Backends real = platform::InstalledBackends();
  // A copy of the real backends in which secret_store keeps the key in `stored`. The real ones are
  // put back at the end.
  platform::Backends keyring = real;
  auto stored = std::make_shared<std::string>();
  keyring.secret_store = [stored](const std::string& key) {
    *stored = key;
    return true;
  };
  platform::InstallBackends(keyring);
  SaveDriveTokens(DataFolder(), DriveTokens{"access", "refresh", UnixNow() + 3600, {}});
  // Saving under this backend handed a key to the secret store.
  ASSERT_FALSE(stored->empty());
  // Forgets the key, so the next load must go through secret_lookup.
  platform::ForgetCachedUserKey();
  auto unlocked = std::make_shared<std::promise<void>>();
  // wait_for gives up after 4 s, so the lookup returns even if the test never unlocks it.
  keyring.secret_lookup = [stored, unlock = unlocked->get_future().share()]() -> std::optional<std::string> {
    // A window that waited for this would be seen waiting these seconds.
    (void)unlock.wait_for(std::chrono::seconds(4));
    return *stored;
  };
  platform::InstallBackends(keyring);

  const auto before = std::chrono::steady_clock::now();
  Open();
  // Opening took under 2 s, while the lookup waits up to 4 s, so the window is not held up by the
  // lookup.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(seen.presented);
  EXPECT_EQ(seen.statuses.back(), "Connecting...");
  EXPECT_FALSE(seen.connected);
  // The main loop still turns while the lookup waits.
  ASSERT_TRUE(platform::Current().Loop().Post(platform::MakeMessage(WM_APP_UPLOAD_STATUS, 0, std::string("ping"))));
  EXPECT_TRUE(PumpUntil([&] { return seen.statuses.back() == "ping"; }, 2s));
  unlocked->set_value();
  ASSERT_TRUE(PumpUntil([&] { return seen.connected; }));
  EXPECT_EQ(seen.statuses.back(), "Select a video above to upload on Google Drive");

  // "Disconnect" while a check still waits: the tokens it read before must not bring the account
  // or its folder back.
  SetCachedDriveFolderId("folder-of-the-old-account");
  SaveDriveTokens(DataFolder(), DriveTokens{"access", "refresh", UnixNow() + 3600, {}});
  platform::ForgetCachedUserKey();
  auto relocked = std::make_shared<std::promise<void>>();
  auto asked = std::make_shared<std::atomic<int>>(0);  // 1: waiting, 2: answered
  keyring.secret_lookup = [stored, asked, unlock = relocked->get_future().share()]() -> std::optional<std::string> {
    *asked = 1;
    (void)unlock.wait_for(std::chrono::seconds(4));
    *asked = 2;
    return *stored;
  };
  platform::InstallBackends(keyring);
  Open();
  // Disconnect is pressed while the lookup is parked.
  ASSERT_TRUE(PumpUntil([&] { return asked->load() == 1; }));  // the file is read, the key awaited
  desk->dialogs.QueueAnswer(platform::IdYes);
  callbacks.disconnect();
  relocked->set_value();
  ASSERT_TRUE(PumpUntil([&] { return asked->load() == 2; }));
  (void)PumpUntil([] { return false; }, 300ms);  // the check's answer comes and is dropped
  EXPECT_FALSE(seen.connected);
  EXPECT_FALSE(seen.folder_link);
  EXPECT_EQ(CachedDriveFolderId(), "");
  // Puts the real backends back and forgets this test's key, so later tests cannot pick it up.
  platform::InstallBackends(real);
  platform::ForgetCachedUserKey();
}

}  // namespace
