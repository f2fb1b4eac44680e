/*
 * Checks the process-wide backend registry. With an empty Backends installed, each platform
 * factory returns its failure value and logs which backend is absent. User-secret protection then
 * falls back to a key file. A newly installed HTTP factory is consulted on the next Http() call.
 * The fixture's TearDown reinstalls the real backends so that later tests see them again.
 */
#include "platform/backends.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/http_request.h"
#include "platform/user_secret.h"
#include "support/app_fixture.h"
#include "support/backends/real_backends.h"

namespace {

// Every test binary's main installs the real backends; these tests take them away and put them
// back afterwards.
class BackendsTest : public testing_support::AppFixture {
 protected:
  // Every test here replaces the backends, so they are put back before AppFixture tears down;
  // without this the next test would run against the empty or fake set.
  void TearDown() override {
    testing_support::InstallRealBackends();
    AppFixture::TearDown();
  }
};

TEST_F(BackendsTest, WithoutBackendsEveryFactoryFailsSafeAndSaysSo) {
  platform::InstallBackends({});
  // Each case pairs a call that must fail without a backend with the backend name its log line
  // should carry.
  struct Case {
    const char* what;  // the backend the log line names
    std::function<bool()> failed_safe;
  };
  const Case cases[] = {
      {"HTTP",
       [] {
         std::uint32_t error = 0;
         return platform::Http().OpenGet({.url = "https://127.0.0.1:1/x"}, &error) == nullptr &&
                error == platform::http_error::kOutOfHandles;
       }},
      {"HTTP", [] { return platform::HttpSend({.url = "https://127.0.0.1:1/x"}).error != 0; }},
      {"HTTP", [] { return !platform::ParseHttpUrl("https://example.org/").has_value(); }},
      // What the net layer makes of it: an empty answer, as from a server that cannot be reached.
      {"HTTP", [] { return HttpGetString("https://127.0.0.1:1/x").empty(); }},
      {"monitor list", [] { return !platform::ListMonitors().has_value(); }},
      {"window list", [] { return !platform::ListTopLevelWindows().has_value(); }},
      {"screen capture", [] { return platform::CreateChangeDrivenCapture(0, 0, 64, 64) == nullptr; }},
      {"screen capture", [] { return platform::CreatePollingCapture(0, 0, 64, 64) == nullptr; }},
      {"window capture", [] { return platform::CreateWindowCapture(1) == nullptr; }},
      {"hotkey", [] { return platform::CreateGlobalHotkeys([](std::uint32_t) {}) == nullptr; }},
      {"overlay", [] { return platform::CreateRecorderOverlays({}) == nullptr; }},
      {"upload window", [] { return platform::CreateUploadWindow(nullptr, {}) == nullptr; }},
      {"", [] { return !platform::WaylandSession(); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.failed_safe()) << c.what;
    // An empty name, as for the Wayland check, means that case has no log text to look for; for
    // "HTTP" the searched text is "no HTTP backend".
    if (*c.what) {
      EXPECT_NE(LogText().find(std::string("no ") + c.what + " backend"), std::string::npos) << c.what;
    }
  }
}

TEST_F(BackendsTest, WithoutASecretServiceTheUserKeyLivesInItsFile) {
  platform::InstallBackends({});
  // Drops any key cached by earlier tests, so ProtectForUser must find or make a key itself, which
  // with no secret service lands in DataFolder()/user.key.
  platform::ForgetCachedUserKey();
  platform::UserKeySource source = platform::UserKeySource::kNone;
  const auto blob = platform::ProtectForUser("payload", DataFolder(), &source);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(source, platform::UserKeySource::kKeyFile);
  EXPECT_TRUE(std::filesystem::exists(DataFolder() / "user.key"));
  // Forgetting the key again forces UnprotectForUser to read it back from the file, so the round
  // trip shows the file alone holds the key.
  platform::ForgetCachedUserKey();
  EXPECT_EQ(platform::UnprotectForUser(*blob, DataFolder()).value_or(""), "payload");
  // Cleared again so the next test does not start with this folder's key cached.
  platform::ForgetCachedUserKey();
}

TEST_F(BackendsTest, InstallingBackendsReplacesTheHttpClientInUse) {
  (void)platform::Http();  // the real client, made on first use
  // The real client already exists here, so the counter shows that InstallBackends makes Http()
  // build anew from the installed factory, exactly once.
  int made = 0;
  platform::Backends backends;
  backends.http_client = [&made](platform::HttpTimeouts) -> std::unique_ptr<platform::HttpClient> {
    ++made;
    return nullptr;  // a factory that cannot make one leaves the safe client in its place
  };
  platform::InstallBackends(std::move(backends));
  std::uint32_t error = 0;
  // With the factory returning null, Http() keeps a client that fails every open with
  // kOutOfHandles, the same as with no backend at all.
  EXPECT_EQ(platform::Http().OpenGet({.url = "https://127.0.0.1:1/x"}, &error), nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(error, platform::http_error::kOutOfHandles);
}

}  // namespace
