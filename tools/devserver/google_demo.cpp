// The demo world's Google: sign-in, tokens and Drive stand-ins on the demo server, with the
// launcher's endpoints pointed at them. QUORVEL_DEMO_BREAK_UPLOAD=1 cuts the first upload half way
// (as does POST /standin/break-next-upload), so its resume can be watched.
#include <cstdlib>
#include <memory>

#include "demo_world.h"
#include "google_standin.h"

void RegisterGoogleStandIns(DemoWorld& world) {
  static std::unique_ptr<GoogleStandIn> google;
  google = std::make_unique<GoogleStandIn>(world.state / "drive-uploads", world.base);
  if (const char* cut = std::getenv("QUORVEL_DEMO_BREAK_UPLOAD"); cut && std::string(cut) == "1") {
    google->break_next_upload_half = true;
  }
  google->Register(world.server);
  world.endpoints << "OAuthAuthorizationEndpoint=" << world.base << "/o/oauth2/v2/auth\n"
                  << "OAuthTokenEndpoint=" << world.base << "/token\n"
                  << "DriveApiBaseUrl=" << world.base << "\n"
                  << "DriveWebBaseUrl=" << world.base << "\n"
                  << "GoogleOAuthClientId=" << GoogleStandIn::ClientId() << "\n"
                  << "GoogleOAuthClientSecret=" << GoogleStandIn::ClientSecret() << "\n";
}
