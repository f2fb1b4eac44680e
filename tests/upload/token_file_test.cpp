// The token file at rest: encrypted for the user under a key from the secret service or a 0600
// key file, replaced whole, earlier plain files still read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/user_secret.h"
#include "support/app_fixture.h"
#include "upload/drive_tokens.h"

namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

unsigned Mode(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class TokenFileTest : public testing_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (!std::getenv("QUORVEL_TEST_KEYRING")) unsetenv("DBUS_SESSION_BUS_ADDRESS");
    platform::ForgetCachedUserKey();
    SetCachedDriveFolderId("");
  }
  fs::path TokenFile() const { return DataFolder() / kDriveTokenFileName; }
  const DriveTokens tokens{"ya29.secret-access", "1//secret-refresh", 1'900'000'000};
};

TEST_F(TokenFileTest, RoundTripUnderTheKeyFileHoldsNoTokenInTheClear) {
  SaveDriveTokens(DataFolder(), tokens);
  const std::string raw = ReadFile(TokenFile());
  EXPECT_EQ(raw.find("secret"), std::string::npos);
  EXPECT_EQ(Mode(TokenFile()), 0600u);
  EXPECT_EQ(Mode(DataFolder() / "user.key"), 0600u);
  EXPECT_NE(LogText().find("a key file in the data folder"), std::string::npos);

  platform::ForgetCachedUserKey();  // as a new run of the program would
  const DriveTokens back = LoadDriveTokens(DataFolder());
  EXPECT_EQ(back.access_token, tokens.access_token);
  EXPECT_EQ(back.refresh_token, tokens.refresh_token);
  EXPECT_EQ(back.expires_at, tokens.expires_at);
  EXPECT_EQ(CachedDriveFolderId(), "");  // no folder member: the cache stays as it was

  // A second save after the folder was found carries it; loading sets the cache.
  SetCachedDriveFolderId("folder-7");
  SaveDriveTokens(DataFolder(), tokens);
  SetCachedDriveFolderId("");
  (void)LoadDriveTokens(DataFolder());
  EXPECT_EQ(CachedDriveFolderId(), "folder-7");
  EXPECT_EQ(LogText().find("secret-"), std::string::npos);
}

TEST_F(TokenFileTest, PlainFileOfEarlierVersionsIsReadAndStoredProtected) {
  WriteFile(TokenFile(), R"({"access_token":"A1","refresh_token":"R1","expires_at":1700000000,"folder_id":"F1"})");
  const DriveTokens back = LoadDriveTokens(DataFolder());
  EXPECT_EQ(back.access_token, "A1");
  EXPECT_EQ(back.refresh_token, "R1");
  EXPECT_EQ(back.expires_at, 1700000000);
  EXPECT_EQ(CachedDriveFolderId(), "F1");
  const std::string raw = ReadFile(TokenFile());
  EXPECT_TRUE(platform::IsProtectedBlob(raw));
  EXPECT_EQ(raw.find("R1"), std::string::npos);
  EXPECT_EQ(LoadDriveTokens(DataFolder()).refresh_token, "R1");
}

TEST_F(TokenFileTest, ChangedOrUnreadableFilesGiveNoTokens) {
  SaveDriveTokens(DataFolder(), tokens);
  std::string raw = ReadFile(TokenFile());
  raw[raw.size() - 3] ^= 0x01;
  WriteFile(TokenFile(), raw);
  EXPECT_TRUE(LoadDriveTokens(DataFolder()).access_token.empty());
  EXPECT_NE(LogText().find("could not be opened"), std::string::npos);

  // The key gone (another user's file, or a wiped data folder) is the same: sign in again.
  SaveDriveTokens(DataFolder(), tokens);
  fs::remove(DataFolder() / "user.key");
  platform::ForgetCachedUserKey();
  EXPECT_TRUE(LoadDriveTokens(DataFolder()).refresh_token.empty());

  fs::remove(TokenFile());
  EXPECT_TRUE(LoadDriveTokens(DataFolder()).refresh_token.empty());
}

// Runs inside a private session bus with an unlocked gnome-keyring (see the next test).
// Disabled in normal runs; the next test runs it by name inside the keyring session.
TEST_F(TokenFileTest, DISABLED_KeyringInner) {
  platform::UserKeySource source = platform::UserKeySource::kNone;
  const auto blob = platform::ProtectForUser("payload", DataFolder(), &source);
  ASSERT_TRUE(blob);
  EXPECT_EQ(source, platform::UserKeySource::kSecretService);
  EXPECT_FALSE(fs::exists(DataFolder() / "user.key"));
  platform::ForgetCachedUserKey();  // the key must come back from the service itself
  EXPECT_EQ(platform::UnprotectForUser(*blob, DataFolder(), &source).value_or(""), "payload");
  EXPECT_EQ(source, platform::UserKeySource::kSecretService);

  SaveDriveTokens(DataFolder(), tokens);
  EXPECT_NE(LogText().find("the desktop's secret service"), std::string::npos);
  platform::ForgetCachedUserKey();
  EXPECT_EQ(LoadDriveTokens(DataFolder()).refresh_token, tokens.refresh_token);
}

TEST(TokenFileKeyringTest, RoundTripUnderTheSecretService) {
  if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  const fs::path home = testing_support::MakeTempFolder("keyring");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // A private bus and keyring, unlocked with a throw-away password; the test binary runs the
  // inner test inside them.
  const std::string command =
      "cd '" + home.string() + "' && HOME='" + home.string() + "' XDG_RUNTIME_DIR='" + home.string() +
      "' QUORVEL_TEST_KEYRING=1 dbus-run-session -- sh -c " +
      "'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec \"" + self +
      "\" --gtest_also_run_disabled_tests --gtest_filter=TokenFileTest.DISABLED_KeyringInner' > '" + home.string() +
      "/out.txt' 2>&1";
  const int rc = std::system(command.c_str());
  const std::string out = ReadFile(home / "out.txt");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  std::error_code ec;
  fs::remove_all(home, ec);
}

}  // namespace
