#include "upload/google_sign_in.h"

#include <mutex>

#include "app/endpoints.h"
#include "base/log.h"
#include "platform/crypto.h"
#include "platform/loopback_listener.h"
#include "platform/shell_open.h"
#include "upload/drive_http.h"
#include "upload/drive_text.h"

extern const std::uint8_t kLogoPng[];
extern const std::size_t kLogoPngSize;

namespace {

std::mutex& OpenerLock() {
  static std::mutex lock;
  return lock;
}
BrowserOpener& Opener() {
  static BrowserOpener opener;
  return opener;
}

bool OpenBrowser(const std::string& url) {
  BrowserOpener opener;
  {
    std::lock_guard lock(OpenerLock());
    // The opener is copied under the lock and called outside it, so a slow browser start does not
    // hold up SetBrowserOpener.
    opener = Opener();
  }
  return opener ? opener(url) : platform::OpenInShell(url);
}

std::string Page(const std::string& status_line, const std::string& title, const std::string& text) {
  std::string body =
      "<!DOCTYPE html><html><body style='font-family:sans-serif;text-align:center;padding:60px;background:#16161a;"
      "color:#d2d2d7'>";
  body += "<img src='data:image/png;base64," +
          platform::Base64Encode(std::string_view(reinterpret_cast<const char*>(kLogoPng), kLogoPngSize)) +
          "' style='width:120px;height:120px;border-radius:50%;margin-bottom:20px;display:block;margin-left:auto;"
          "margin-right:auto'>";
  body += "<h2 style='margin:0 0 12px'>" + title + "</h2><p style='color:#888'>" + text + "</p></body></html>";
  // The whole HTTP response is written by hand: Content-Length counts the HTML bytes, and
  // Connection: close tells the browser nothing more comes on this socket.
  return "HTTP/1.1 " + status_line + "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

std::string PkceChallenge(std::string_view verifier) {
  // The S256 challenge: the SHA-256 digest of the verifier text in URL-safe base64, which the
  // token endpoint checks against the verifier sent later.
  const auto digest = platform::Sha256(verifier);
  return platform::Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<Pkce> MakePkce() {
  // 64 random bytes give a verifier of over 80 characters; without random bytes there is no pair
  // and sign-in stops.
  const auto random = platform::RandomBytes(64);
  if (!random) return std::nullopt;
  Pkce pkce;
  pkce.verifier = platform::Base64UrlEncode(*random);
  pkce.challenge = PkceChallenge(pkce.verifier);
  return pkce;
}

std::string AuthorizationUrl(const std::string& redirect_uri, const std::string& challenge, const std::string& state) {
  const auto& ep = Endpoints();
  // The state goes out here and comes back on the redirect, where ReadRedirect is given it for
  // every request the listener receives.
  return ep.OAuthAuthorizationEndpoint + "?client_id=" + PercentEncode(ep.GoogleOAuthClientId) +
         "&redirect_uri=" + PercentEncode(redirect_uri) +
         "&response_type=code&scope=" + PercentEncode(ep.DriveFileScope) + "&code_challenge=" + challenge +
         "&code_challenge_method=S256&access_type=offline&prompt=consent&state=" + state;
}

void SetBrowserOpener(BrowserOpener opener) {
  std::lock_guard lock(OpenerLock());
  Opener() = std::move(opener);
}

bool GoogleSignIn(const std::filesystem::path& folder, DriveTokens* tokens, const UploadStatusFn& status,
                  std::chrono::milliseconds timeout) {
  if (Endpoints().GoogleOAuthClientId.empty()) {
    // A build without its Google project's id: the browser would only show Google's error page.
    LogLine("GoogleSignIn: no OAuth client id is configured (GoogleOAuthClientId in the endpoints file)");
    return false;
  }
  const auto pkce = MakePkce();
  const auto state_bytes = platform::RandomBytes(24);
  if (!pkce || !state_bytes) {
    LogLine("GoogleSignIn: no random bytes");
    return false;
  }
  const std::string state = platform::Base64UrlEncode(*state_bytes);
  auto listener = platform::LoopbackListener::Create();
  if (!listener) {
    LogLine("GoogleSignIn: could not listen on 127.0.0.1");
    return false;
  }
  // The listener picks its own port, so the redirect address is known only now, and the same
  // string must go into the consent URL and the token exchange below.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->Port());
  const std::string url = AuthorizationUrl(redirect_uri, pkce->challenge, state);
  if (!OpenBrowser(url)) {
    LogLine("GoogleSignIn: the browser could not be started");
    return false;
  }
  // A desktop whose opener reports success but shows nothing still leaves a way in. The URL holds
  // no secret: the code it leads to is useless without this run's verifier.
  LogLine("GoogleSignIn: waiting for the browser; if none opened, visit %s", url.c_str());
  if (status) status("Waiting for Google sign-in in your browser...");

  std::string code;
  // Serve hands each request's head to the callback until a reply sets done or the timeout passes;
  // a false result is taken as no answer in time.
  const auto done = listener->Serve(
      [&](std::string_view head) {
        platform::ListenerReply reply;
        const RedirectOutcome outcome = ReadRedirect(head, state);
        if (!outcome.matched) {
          // Another page or an old tab: not ours to act on; keep waiting for the real redirect.
          reply.response = Page("400 Bad Request", "This is not the sign-in you started.",
                                "Return to the QUORVEL Launcher and click Upload to sign in again.");
          return reply;
        }
        reply.done = true;
        // A matching redirect without a code still ends the wait, so a refused consent stops
        // sign-in at once rather than after the timeout.
        code = outcome.code;
        reply.response = code.empty() ? Page("200 OK", "Sign-in was not completed.",
                                             "You can close this tab and return to the QUORVEL Launcher.")
                                      : Page("200 OK", "Signed in successfully!",
                                             "You can close this tab and return to the QUORVEL Launcher.");
        return reply;
      },
      timeout);
  listener.reset();
  if (!done) {
    LogLine("GoogleSignIn: no answer from the browser in time");
    return false;
  }
  if (code.empty()) {
    LogLine("GoogleSignIn: the redirect carried no code (consent refused?)");
    return false;
  }

  if (status) status("Completing Google sign-in...");
  const auto& ep = Endpoints();
  const std::string body = "code=" + PercentEncode(code) + "&client_id=" + PercentEncode(ep.GoogleOAuthClientId) +
                           "&client_secret=" + PercentEncode(ep.GoogleOAuthClientSecret) +
                           "&redirect_uri=" + PercentEncode(redirect_uri) +
                           "&grant_type=authorization_code&code_verifier=" + pkce->verifier;
  const auto answer = DriveHttpRequest("POST", ep.OAuthTokenEndpoint, "", "application/x-www-form-urlencoded", body);
  if (answer.status != 200) {
    LogLine("GoogleSignIn: token endpoint answered HTTP %d", answer.status);
    return false;
  }
  DriveTokens fresh;
  fresh.connection = tokens->connection;  // a "Disconnect" while the browser was open still counts
  // Read before ApplyTokenAnswer, which fills only the access token and expiry; an answer naming
  // no refresh token leaves it empty.
  fresh.refresh_token = JsonStringField(answer.body, "refresh_token");
  if (!ApplyTokenAnswer(answer.body, UnixNow(), &fresh)) {
    LogLine("GoogleSignIn: no access token in the answer");
    return false;
  }
  *tokens = fresh;
  SaveDriveTokens(folder, *tokens);
  return true;
}
