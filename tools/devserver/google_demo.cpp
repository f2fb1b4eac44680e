// The demo world's Google: sign-in, tokens and Drive stand-ins on the demo server, with the
// launcher's endpoints pointed at them. QUORVEL_DEMO_BREAK_UPLOAD=1 cuts the first upload half way
// (as does GET /standin/break-next-upload), so its resume can be watched.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "demo_world.h"
#include "google_standin.h"

void RegisterGoogleStandIns(DemoWorld& world) {
  static std::unique_ptr<GoogleStandIn> google;
  static httplib::Server browser_side;
  google = std::make_unique<GoogleStandIn>(world.state / "drive-uploads", world.base);
  if (const char* cut = std::getenv("QUORVEL_DEMO_BREAK_UPLOAD"); cut && std::string(cut) == "1") {
    google->break_next_upload_half = true;
  }
  google->Register(world.server);
  // The sign-in page is opened by the user's browser, which does not trust the demo's own
  // certificate authority; it gets the same stand-in over plain HTTP on the loopback address.
  std::string web = world.base;
  std::string authorization = world.base + "/o/oauth2/v2/auth";
  google->Register(browser_side);
  const int port = browser_side.bind_to_any_port("127.0.0.1");
  if (port > 0) {
    std::thread([] { browser_side.listen_after_bind(); }).detach();
    web = "http://127.0.0.1:" + std::to_string(port);
    authorization = web + "/o/oauth2/v2/auth";
    google->web_base_url = web;
  } else {
    std::fprintf(stderr, "devserver: no plain port for the sign-in page; browsers will warn about the certificate\n");
  }
  world.endpoints << "OAuthAuthorizationEndpoint=" << authorization << "\n"
                  << "OAuthTokenEndpoint=" << world.base << "/token\n"
                  << "DriveApiBaseUrl=" << world.base << "\n"
                  << "DriveWebBaseUrl=" << web << "\n"
                  << "GoogleOAuthClientId=" << GoogleStandIn::ClientId() << "\n"
                  << "GoogleOAuthClientSecret=" << GoogleStandIn::ClientSecret() << "\n";
}
