// Google sign-in through the loopback listener, against the stand-in's authorization page and
// token endpoint.
#include <gtest/gtest.h>

#include <thread>

#include "app/endpoints.h"
#include "upload/drive_text.h"
#include "upload/google_sign_in.h"
#include "upload_fixture.h"

namespace {
using namespace std::chrono_literals;
using testing_support::UploadFixture;

TEST(RedirectTest, OnlyTheRequestWithOurStateCounts) {
  struct Case {
    const char* head;
    bool matched;
    const char* code;
  };
  // The code is percent-decoded; an error carrying our state still matches but yields no code; a
  // wrong or missing state, or another path, never matches.
  const Case cases[] = {
      {"GET /?code=XYZ&scope=S&state=st8 HTTP/1.1\r\nHost: x\r\n\r\n", true, "XYZ"},
      {"GET /?state=st8&code=4%2F0Ab HTTP/1.1\r\n\r\n", true, "4/0Ab"},
      {"GET /?error=access_denied&state=st8 HTTP/1.1\r\n\r\n", true, ""},
      {"GET /?code=XYZ&state=other HTTP/1.1\r\n\r\n", false, ""},
      {"GET /?code=XYZ HTTP/1.1\r\n\r\n", false, ""},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto out = ReadRedirect(c.head, "st8");
    EXPECT_EQ(out.matched, c.matched);
    EXPECT_EQ(out.code, c.code);
  }
}

class SignInTest : public UploadFixture {
 protected:
  // Runs the sign-in with `browser` standing in for the user's browser (on its own thread).
  bool SignIn(std::function<void(const std::string& url)> browser, std::chrono::milliseconds timeout = 10s) {
    // Declared outside the opener so the thread outlives that call and can be joined once
    // GoogleSignIn returns.
    std::thread user;
    SetBrowserOpener([&](const std::string& url) {
      opened = url;
      // On its own thread, so the opener returns at once and GoogleSignIn can go on to wait for
      // the redirect.
      user = std::thread([browser, url] { browser(url); });
      return true;
    });
    std::vector<std::string> texts;
    const bool ok = GoogleSignIn(
        DataFolder(), &tokens, [&](const std::string& t) { statuses.push_back(t); }, timeout);
    // A std::thread destroyed while still joinable ends the program, and joining also lets the
    // browser finish before the test checks anything.
    if (user.joinable()) user.join();
    return ok;
  }
  std::string ListenerUrl() const {
    // 13 is the length of "redirect_uri="; the value runs to the next '&', or to the end when none
    // follows, since substr clamps the length.
    const auto at = opened.find("redirect_uri=") + 13;
    return PercentDecode(opened.substr(at, opened.find('&', at) - at));
  }

  DriveTokens tokens;
  std::string opened;
  std::vector<std::string> statuses;
};

TEST_F(SignInTest, AWrongStateIsTurnedAwayAndTheRealRedirectCompletesTheSignIn) {
  const auto ca = server->CaFile();
  int stray_status = 0;
  ASSERT_TRUE(SignIn([&](const std::string& url) {
    // An old tab hits the listener first; the listener must answer it and keep waiting.
    const auto redirect_at = url.find("redirect_uri=") + 13;
    const std::string listener = PercentDecode(url.substr(redirect_at, url.find('&', redirect_at) - redirect_at));
    httplib::Client stray(listener);
    // A request with a foreign state should get a 400 answer while the listener keeps waiting for
    // the real one.
    if (auto r = stray.Get("/?code=stolen&state=not-ours")) stray_status = r->status;
    ASSERT_TRUE(FollowSignIn(url, ca));
  }));
  EXPECT_EQ(stray_status, 400);
  EXPECT_EQ(ListenerUrl().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_NE(opened.find("&code_challenge_method=S256&access_type=offline&prompt=consent&state="), std::string::npos);
  EXPECT_NE(opened.find("scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file"), std::string::npos);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Waiting for Google sign-in in your browser...",
                                                "Completing Google sign-in..."}));
  EXPECT_FALSE(tokens.access_token.empty());
  EXPECT_FALSE(tokens.refresh_token.empty());
  // The new access token should last more than 3000 seconds from now.
  EXPECT_GT(tokens.expires_at, UnixNow() + 3000);
  // Saved, and a later refresh gets a new access token but keeps the refresh token.
  DriveTokens stored = LoadDriveTokens(DataFolder());
  EXPECT_EQ(stored.refresh_token, tokens.refresh_token);
  // The refresh also writes the new access token to disk, as the next lines check.
  ASSERT_EQ(RefreshDriveToken(DataFolder(), &stored), RefreshOutcome::kRefreshed);
  EXPECT_NE(stored.access_token, tokens.access_token);
  EXPECT_EQ(stored.refresh_token, tokens.refresh_token);
  EXPECT_EQ(LoadDriveTokens(DataFolder()).access_token, stored.access_token);
  // Tokens never reach the log.
  EXPECT_EQ(LogText().find(tokens.access_token), std::string::npos);
  EXPECT_EQ(LogText().find(tokens.refresh_token), std::string::npos);
}

TEST_F(SignInTest, RefusedConsentFailsAfterAnsweringThePage) {
  google->deny_consent = true;
  bool page_answered = false;
  const auto ca = server->CaFile();
  EXPECT_FALSE(SignIn([&](const std::string& url) { page_answered = FollowSignIn(url, ca); }));
  EXPECT_TRUE(page_answered);
  EXPECT_TRUE(tokens.access_token.empty());
  // Refused consent leaves no token file behind.
  EXPECT_FALSE(std::filesystem::exists(DataFolder() / kDriveTokenFileName));
}

TEST_F(SignInTest, NoRedirectInTimeFails) {
  EXPECT_FALSE(SignIn([](const std::string&) {}, 300ms));
  EXPECT_TRUE(tokens.refresh_token.empty());
  // The listener is gone with the call.
  httplib::Client late(ListenerUrl());
  // Get yields no result once the listener has closed.
  EXPECT_FALSE(late.Get("/?code=x"));
}

TEST_F(SignInTest, WithoutAClientIdNoBrowserIsOpened) {
  EndpointSettings ep = Endpoints();
  ep.GoogleOAuthClientId.clear();
  SetEndpointsForTest(ep);
  bool opened_browser = false;
  EXPECT_FALSE(SignIn([&](const std::string&) { opened_browser = true; }));
  EXPECT_FALSE(opened_browser);
  EXPECT_NE(LogText().find("no OAuth client id"), std::string::npos);
}

TEST_F(SignInTest, ARefusedRefreshForgetsOnlyARevokedToken) {
  struct Case {
    const char* name;
    const char* refresh_token;
    std::string token_endpoint;  // empty: the stand-in's
    std::string client_secret;   // empty: the right one
    RefreshOutcome outcome;
    bool kept;  // the tokens stay, in memory and on disk
  };
  // Only invalid_grant forgets the account; a token endpoint at port 1 stands for no network, and
  // invalid_client is refused without dropping anything.
  const Case cases[] = {
      {"revoked (invalid_grant)", "not-a-refresh-token", "", "", RefreshOutcome::kRevoked, false},
      {"no network", "1//any", "https://127.0.0.1:1/token", "", RefreshOutcome::kUnreachable, true},
      {"the client refused (invalid_client)", "1//any", "", "wrong-secret", RefreshOutcome::kRefused, true},
  };
  const EndpointSettings base = Endpoints();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndpointSettings ep = base;
    if (!c.token_endpoint.empty()) ep.OAuthTokenEndpoint = c.token_endpoint;
    if (!c.client_secret.empty()) ep.GoogleOAuthClientSecret = c.client_secret;
    SetEndpointsForTest(ep);
    // A cached folder id shows whether the folder is forgotten together with the tokens.
    SetCachedDriveFolderId("folder-1");
    SaveDriveTokens(DataFolder(), DriveTokens{"a", c.refresh_token, 1});
    DriveTokens t = LoadDriveTokens(DataFolder());
    EXPECT_EQ(RefreshDriveToken(DataFolder(), &t), c.outcome);
    EXPECT_EQ(t.access_token, c.kept ? "a" : "");
    EXPECT_EQ(t.refresh_token, c.kept ? c.refresh_token : "");
    EXPECT_EQ(std::filesystem::exists(DataFolder() / kDriveTokenFileName), c.kept);
    EXPECT_EQ(CachedDriveFolderId(), c.kept ? "folder-1" : "");
  }
  // Puts the fixture's endpoints back for the tests that follow.
  SetEndpointsForTest(base);
}

}  // namespace
