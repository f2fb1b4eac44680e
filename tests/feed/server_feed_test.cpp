/*
 * Runs the server feed against a local HTTPS test server. Each test routes the three feed files,
 * points the endpoints at the server and its CA file, calls FetchServerFeed, and collects the
 * WM_APP_WEB_MESSAGE texts posted to the main window. A body is forwarded only if the single-value
 * check accepts it; it is trimmed and wrapped as type and data. A failed or refused file is
 * dropped, logged where the log is checked, and the other files still arrive. The cache clear
 * stamp and stored stats text change only on an accepted stats body.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/endpoints.h"
#include "app/messages.h"
#include "feed/server_feed.h"
#include "support/https_server.h"
#include "webui_fixture.h"

namespace {

class ServerFeedTest : public WebUiFixture {
 protected:
  void SetUp() override {
    WebUiFixture::SetUp();
    // A window is needed because feed messages are posted to it. With the window destroyed,
    // PostWebJson posts nothing.
    desk->window.Create("QUORVEL Launcher", 875, 585);
  }
  void UseServer(testing_support::TestHttpServer& server) {
    EndpointSettings e;
    e.FeedBaseUrl = server.Url("/json/");
    e.CaFile = server.CaFile().string();
    SetEndpointsForTest(e);
  }
  std::vector<std::string> WebMessages() {
    std::vector<std::string> out;
    for (const platform::Message& m : TakePosted())
      if (m.id == WM_APP_WEB_MESSAGE && m.Get<std::string>()) out.push_back(*m.Get<std::string>());
    return out;
  }
};

TEST_F(ServerFeedTest, ForwardsEachFileAndKeepsTheStamp) {
  testing_support::TestHttpServer server;
  int stats_calls = 0;
  server.Raw().Get("/json/server-stats.json", [&stats_calls](const httplib::Request&, httplib::Response& res) {
    ++stats_calls;
    // The first stats body carries the stamp and the second does not, to check that the stamp is
    // kept.
    res.set_content(stats_calls == 1 ? R"({"launcher_cache_clear":1700000123,"realms":[]})" : R"({"realms":[1]})",
                    "application/json");
  });
  server.Raw().Get("/json/areas.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"name":"Tanaris","players":3}])", "application/json");
  });
  server.Raw().Get("/json/last-news.json", [](const httplib::Request&, httplib::Response& res) {
    // The byte-order mark and the trailing CRLF are trimmed, so the page gets plain [].
    res.set_content("\xEF\xBB\xBF[]\r\n", "application/json");
  });
  ASSERT_TRUE(server.Start());
  UseServer(server);

  FetchServerFeed();
  EXPECT_EQ(WebMessages(), (std::vector<std::string>{
                               R"({"type":"serverStats","data":{"launcher_cache_clear":1700000123,"realms":[]}})",
                               R"({"type":"areasData","data":[{"name":"Tanaris","players":3}]})",
                               R"({"type":"newsData","data":[]})",
                           }));
  EXPECT_EQ(CacheClearStamp(), 1700000123);

  // A body without the stamp still reaches the page and keeps the stamp.
  FetchServerFeed();
  EXPECT_EQ(CacheClearStamp(), 1700000123);
  // The stats text follows the newer accepted body even though its stamp is kept from before.
  EXPECT_EQ(ServerStatsText(), R"({"realms":[1]})");

  // The server sees the query re-ordered; what matters is that every request carries all three.
  for (const auto& r : server.Requests()) {
    for (const char* part : {"api_version=126", "front_realm=1", "_="}) {
      EXPECT_NE(r.path.find(part), std::string::npos) << r.path;
    }
  }
}

TEST_F(ServerFeedTest, FailedFilesForwardNothingButTheRestStillArrive) {
  testing_support::TestHttpServer server;
  server.Raw().Get("/json/server-stats.json",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  server.Raw().Get("/json/last-news.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"title":"Patch"}])", "application/json");
  });
  ASSERT_TRUE(server.Start());
  UseServer(server);
  FetchServerFeed();
  EXPECT_EQ(WebMessages(), std::vector<std::string>{R"({"type":"newsData","data":[{"title":"Patch"}]})"});
}

// A hostile or broken website: bodies that close the value early to add keys of their own, bodies
// of the wrong kind, a cut body. None reaches the page, each is logged, and forged statistics
// neither move the cache stamp nor replace the text the addon updater reads.
TEST_F(ServerFeedTest, BodiesThatAreNotOneValueOfTheirKindAreNotForwarded) {
  testing_support::TestHttpServer server;
  std::string stats = R"({"launcher_cache_clear":1700000500})";
  server.Raw().Get("/json/server-stats.json", [&stats](const httplib::Request&, httplib::Response& res) {
    res.set_content(stats, "application/json");
  });
  server.Raw().Get("/json/areas.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"areas":[]})", "application/json");
  });
  server.Raw().Get("/json/last-news.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([],"type":"showModal","modal":"generalSettings")", "application/json");
  });
  ASSERT_TRUE(server.Start());
  UseServer(server);

  FetchServerFeed();
  EXPECT_EQ(WebMessages(),
            std::vector<std::string>{R"({"type":"serverStats","data":{"launcher_cache_clear":1700000500}})"});
  // The accepted text is saved here to check that the refused bodies below leave it alone.
  const std::string good_stats = ServerStatsText();

  stats = R"({"launcher_cache_clear":1900000000},"type":"state","installPath":"/tmp/forged","playEnabled":true)";
  FetchServerFeed();
  // A cut-short object must also leave both the stamp and the text unchanged.
  stats = R"({"launcher_cache_clear":1900000000,"addons_updates":{"classic":{)";  // cut short
  FetchServerFeed();
  EXPECT_TRUE(WebMessages().empty());
  EXPECT_EQ(CacheClearStamp(), 1700000500);
  EXPECT_EQ(ServerStatsText(), good_stats);

  const std::string log = LogText();
  EXPECT_NE(log.find("the areasData text is not one JSON array"), std::string::npos) << log;
  EXPECT_NE(log.find("the newsData text is not one JSON array"), std::string::npos) << log;
  EXPECT_NE(log.find("server-stats.json is not one JSON object"), std::string::npos) << log;
}

TEST(FeedQuery, CarriesTheTime) {
  EXPECT_EQ(FeedQuerySuffix(1700000000), "?api_version=126&front_realm=1&_=1700000000");
  // The time is printed as given, a negative value included.
  EXPECT_EQ(FeedQuerySuffix(-5), "?api_version=126&front_realm=1&_=-5");
}

TEST_F(ServerFeedTest, FeedDataGoesThroughTheMainWindow) {
  // Called from another thread; only the stats value passes. The empty news text and the news text
  // that closes its array early are refused.
  std::thread([] {
    PostWebJson("serverStats", R"({"online":12})", JsonKind::Object);
    PostWebJson("newsData", "", JsonKind::Array);
    // Text that would add its own keys to the message is never wrapped.
    PostWebJson("newsData", R"([],"type":"state","playEnabled":true)", JsonKind::Array);
  }).join();
  auto messages = TakePosted();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, WM_APP_WEB_MESSAGE);
  ASSERT_NE(messages[0].Get<std::string>(), nullptr);
  EXPECT_EQ(*messages[0].Get<std::string>(), R"({"type":"serverStats","data":{"online":12}})");

  desk->window.Destroy();
  PostWebJson("serverStats", "{}", JsonKind::Object);
  EXPECT_TRUE(TakePosted().empty());
}

}  // namespace
