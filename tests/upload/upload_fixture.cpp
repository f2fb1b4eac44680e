#include "upload_fixture.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/endpoints.h"
#include "platform/user_secret.h"
#include "upload/drive_client.h"
#include "upload/drive_tokens.h"
#include "upload/google_sign_in.h"

namespace testing_support {

void UploadFixture::SetUp() {
  AppFixture::SetUp();
  // Dropped before the cached key is forgotten, so the next key this test needs is found without a
  // session bus.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  platform::ForgetCachedUserKey();
  SetCachedDriveFolderId("");
  server = std::make_unique<TestHttpServer>();
  google = std::make_unique<GoogleStandIn>(Root() / "drive", "");
  google->Register(server->Raw());
  ASSERT_TRUE(server->Start());
  EndpointSettings ep;
  ep.OAuthAuthorizationEndpoint = server->Url("/o/oauth2/v2/auth");
  ep.OAuthTokenEndpoint = server->Url("/token");
  ep.DriveApiBaseUrl = server->BaseUrl();
  ep.DriveWebBaseUrl = server->BaseUrl();
  ep.WebsiteBaseUrl = server->BaseUrl();
  ep.GoogleOAuthClientId = GoogleStandIn::ClientId();
  ep.GoogleOAuthClientSecret = GoogleStandIn::ClientSecret();
  ep.CaFile = server->CaFile().string();
  // CaFile lets the clients trust the test server's certificate.
  SetEndpointsForTest(ep);
}

void UploadFixture::TearDown() {
  // Cleared first, because the opener holds this test's CA file.
  SetBrowserOpener(nullptr);
  server.reset();
  google.reset();
  SetEndpointsForTest(EndpointSettings{});
  AppFixture::TearDown();
}

bool UploadFixture::FollowSignIn(const std::string& auth_url, const std::filesystem::path& ca_file) {
  // https://127.0.0.1:port/path?query
  const auto host_end = auth_url.find('/', 8);
  httplib::SSLClient google(auth_url.substr(8, auth_url.find(':', 8) - 8),
                            std::stoi(auth_url.substr(auth_url.find(':', 8) + 1, host_end)));
  google.set_ca_cert_path(ca_file.c_str());
  const auto answer = google.Get(auth_url.substr(host_end).c_str());
  // Only a 302 redirect carries on; no answer, or any other status, fails the walk.
  if (!answer || answer->status != 302) return false;
  const std::string back = answer->get_header_value("Location");  // http://127.0.0.1:port/?code=...
  const auto path_at = back.find('/', 7);
  httplib::Client launcher(back.substr(0, path_at));
  const auto done = launcher.Get(back.substr(path_at).c_str());
  return done && done->status == 200;
}

void SignedInFixture::SetUp() {
  UploadFixture::SetUp();
  // Each requested wait is recorded instead of slept, so retries run at once and tests can check
  // the delays.
  fast.wait = [this](std::chrono::milliseconds w) { waits.push_back(w); };
  const auto ca = server->CaFile();
  SetBrowserOpener([ca](const std::string& url) {
    // The thread owns copies of url and ca, because it may outlive the opener call. Detaching lets
    // the opener return at once while GoogleSignIn waits for the redirect.
    std::thread([url, ca] { (void)FollowSignIn(url, ca); }).detach();
    return true;
  });
  ASSERT_TRUE(SignIn());
}

bool SignedInFixture::SignIn() { return GoogleSignIn(DataFolder(), &tokens, nullptr, std::chrono::seconds(10)); }

std::size_t SignedInFixture::CallsTo(const std::string& prefix) const {
  std::size_t n = 0;
  // rfind(prefix, 0) == 0 is a starts-with test, and each match adds 1 to n.
  for (const auto& c : google->Calls()) n += c.rfind(prefix, 0) == 0;
  return n;
}

std::string SignedInFixture::SeenHeader(const std::string& path_prefix, const std::string& name) const {
  std::string value;
  for (const auto& r : server->Requests()) {
    // Later matches overwrite earlier ones, so the last one wins; the result is empty when nothing
    // matched.
    if (r.path.rfind(path_prefix, 0) == 0 && r.headers.count(name)) value = r.Header(name);
  }
  return value;
}

std::string SignedInFixture::Folder() {
  auto api = Api();
  return EnsureDriveFolder(api, nullptr).value;
}

std::string SignedInFixture::Session(const std::filesystem::path& file, std::uint64_t size) {
  auto api = Api();
  // Folder() runs first, so the parent folder exists before the session starts.
  return StartResumableUpload(api, file, Folder(), size).value;
}

void WritePatternFile(const std::filesystem::path& file, std::uint64_t size) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // Blocks are 1 MiB. A size of 2.5 MiB gives two full blocks, then 512 KiB. A size of 0 leaves an
  // empty file.
  constexpr std::size_t kBlock = 1 << 20;
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    out << PatternBytes(done, n);
    done += n;
  }
}

}  // namespace testing_support
