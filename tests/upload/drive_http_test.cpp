// The Drive request shape on the wire: where its redirects may and may not lead.
#include <gtest/gtest.h>

#include "app/endpoints.h"
#include "support/app_fixture.h"
#include "support/https_server.h"
#include "upload/drive_http.h"

namespace {

using testing_support::AppFixture;
using testing_support::TestHttpServer;

class DriveHttpTest : public AppFixture {};

TEST_F(DriveHttpTest, RedirectsAreFollowedOnlyWhileTheyStayOnHttps) {
  TestHttpServer secure;
  TestHttpServer plain(false);
  auto answer = [](const char* text) {
    return [text](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/plain"); };
  };
  plain.Raw().Post(
      "/start", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure.Url("/down"), 307); });
  plain.Raw().Post("/final", answer("plain"));
  secure.Raw().Post(
      "/up", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secure.Url("/final"), 307); });
  secure.Raw().Post(
      "/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.Url("/final"), 307); });
  secure.Raw().Post("/final", answer("secure"));
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(secure.Start());
  EndpointSettings ep;
  ep.CaFile = secure.CaFile().string();
  SetEndpointsForTest(ep);

  struct Case {
    std::string start;
    std::int32_t status;
    const char* body;
    std::string location;
  };
  const Case cases[] = {
      {secure.Url("/up"), 200, "secure", ""},
      // Straight from HTTPS down to HTTP, and a chain that climbs to HTTPS before going down:
      // the caller gets the redirect itself.
      {secure.Url("/down"), 307, "", plain.Url("/final")},
      {plain.Url("/start"), 307, "", plain.Url("/final")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    const auto res = DriveHttpRequest("POST", c.start, "secret-token", "application/json", R"({"name":"r.mp4"})");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.location, c.location);
  }
  // The token and the body never reached the plain server's target.
  for (const auto& seen : plain.Requests()) EXPECT_NE(seen.path, "/final");
  SetEndpointsForTest(EndpointSettings{});
}

}  // namespace
