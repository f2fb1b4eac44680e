/*
 * Exercises the HTTP layer against local test servers. It covers CrackUrl's splitting and length
 * limits, and HttpGetString's headers, body, out-values, timeout and redirect rules. It also
 * covers the GitHub JSON wrapper's message boxes and status-line texts, connection reuse between
 * range requests, and how the download speed limit is shared. NetFixture supplies an HTTPS server
 * that records the requests it receives, along with the boxes and texts the code under test
 * produced. The speed-limit test swaps in a client that only records request settings, and it
 * resets the limit and the installed client before it ends.
 */
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <thread>

#include "app/config.h"
#include "net/net_fixture.h"
#include "net/range_fetch.h"
#include "support/raw_server.h"

namespace {

using net_test::NetFixture;

TEST(CrackUrlTest, SplitsAndEnforcesLimits) {
  struct Case {
    std::string url;
    bool ok;
    std::string host, path;
    int port;
    bool secure;
  };
  // The cases around these lengths pin the limits. A 512-character host is refused and 511
  // accepted. A path of 4096 characters including its slash is refused and 4095 accepted.
  const std::string long_host(512, 'h');
  const std::string long_path(4095, 'p');
  // Cases cover default ports per scheme, an explicit port, an IPv6 literal whose brackets are
  // dropped, a fragment that is cut off, a query that is kept, and refusal of other schemes.
  const Case cases[] = {
      {"https://update.example.com/launcher/latest.json?_=1700000000", true, "update.example.com",
       "/launcher/latest.json?_=1700000000", 443, true},
      {"http://example.com", true, "example.com", "/", 80, false},
      {"https://127.0.0.1:8443/a/b", true, "127.0.0.1", "/a/b", 8443, true},
      {"https://[::1]:9000/x#frag", true, "::1", "/x", 9000, true},
      {"ftp://example.com/file", false, "", "", 0, false},
      {"not a url", false, "", "", 0, false},
      {"https://" + long_host + "/", false, "", "", 0, false},
      {"https://" + std::string(511, 'h') + "/", true, std::string(511, 'h'), "/", 443, true},
      {"https://e.com/" + long_path, false, "", "", 0, false},
      {"https://e.com/" + long_path.substr(1), true, "e.com", "/" + long_path.substr(1), 443, true},
  };
  for (const auto& c : cases) {
    CrackedUrl out;
    // Stops at the first wrong verdict. The URL is trimmed to 80 characters so the long-host cases
    // stay readable in the failure message.
    ASSERT_EQ(CrackUrl(c.url, &out), c.ok) << c.url.substr(0, 80);
    if (!c.ok) continue;
    EXPECT_EQ(out.host, c.host);
    EXPECT_EQ(out.path, c.path);
    EXPECT_EQ(out.port, c.port);
    EXPECT_EQ(out.secure, c.secure);
  }
}

class HttpGetStringTest : public NetFixture {};

TEST_F(HttpGetStringTest, SendsAgentAndQueryAndReturnsBody) {
  server.Raw().Get("/m.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tag_name":"v1.2.3"})", "application/json");
  });
  ASSERT_TRUE(server.Start());
  // Out-values start at 99 so the checks prove they were written, not merely left at zero.
  std::uint32_t status = 99, error = 99;
  EXPECT_EQ(HttpGetString(server.Url("/m.json?_=42"), &status, &error), R"({"tag_name":"v1.2.3"})");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(error, 0u);
  // The server keeps every request it received, so the client's added headers can be checked.
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/m.json?_=42");
  EXPECT_EQ(seen[0].Header("User-Agent"), "QUORVELLauncher/1.0");
  // Every request asks past any cache on the way.
  EXPECT_EQ(seen[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(seen[0].Header("Pragma"), "no-cache");
}

TEST_F(HttpGetStringTest, LargeBodyArrivesWholeAndInOrder) {
  // An odd size sent in chunks checks that chunks are joined in order with none lost. PatternBytes
  // gives the expected bytes of any offset range.
  testing_support::ServeGenerated(server, "/big",
                                  {.size = 3'000'017, .framing = testing_support::BodyFraming::kChunked});
  ASSERT_TRUE(server.Start());
  const std::string body = HttpGetString(server.Url("/big"));
  ASSERT_EQ(body.size(), 3'000'017u);
  EXPECT_TRUE(body == testing_support::PatternBytes(0, body.size()));
}

TEST_F(HttpGetStringTest, StatusAndErrorOutValues) {
  server.Raw().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("nope", "text/plain");
  });
  // An empty 200 body also returns an empty string; only status and error set it apart from a
  // failure.
  server.Raw().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  // The chunked reply is cut after 500 bytes, after the status line has arrived. So status reads
  // 200, the error reports the broken connection, and the partial body is dropped.
  testing_support::ServeGenerated(
      server, "/cut", {.size = 100000, .framing = testing_support::BodyFraming::kChunked, .cut_after = 500});
  ASSERT_TRUE(server.Start());

  // The same out-values are reused across calls, so each check also shows they are overwritten on
  // every call.
  std::uint32_t status = 1, error = 1;
  EXPECT_EQ(HttpGetString(server.Url("/missing"), &status, &error), "");
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(error, 0u);

  EXPECT_EQ(HttpGetString(server.Url("/empty"), &status, &error), "");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(error, 0u);

  EXPECT_EQ(HttpGetString(server.Url("/cut"), &status, &error), "");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(error, platform::http_error::kConnectionError);

  // A name that cannot be resolved gives status 0, since no response ever came.
  EXPECT_EQ(HttpGetString("https://no-such-host.invalid/x", &status, &error), "");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(error, platform::http_error::kNameNotResolved);

  // A server whose certificate nobody vouches for is a failure, not an answer.
  SetEndpointsForTest(EndpointSettings{});
  EXPECT_EQ(HttpGetString(server.Url("/empty"), &status, &error), "");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(error, platform::http_error::kSecureFailure);
}

TEST_F(HttpGetStringTest, ServerThatNeverAnswersTimesOut) {
  // The handler polls the server's stopping flag, so it never answers before shutdown but still
  // lets the server's thread end at teardown. The client must give up first with a timeout.
  const std::atomic<bool>* stopping = &server.Stopping();
  server.Raw().Get("/silent", [stopping](const httplib::Request&, httplib::Response& res) {
    while (!*stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.set_content("late", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  std::uint32_t status = 1, error = 0;
  EXPECT_EQ(HttpGetString(server.Url("/silent"), &status, &error), "");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(error, platform::http_error::kTimeout);
}

TEST_F(HttpGetStringTest, FollowsHttpsRedirectButNotDowngrade) {
  // A second server speaking plain HTTP gives the redirects a non-HTTPS target.
  testing_support::TestHttpServer plain(false);
  plain.Raw().Get("/target",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  ASSERT_TRUE(plain.Start());
  server.Raw().Get("/target",
                   [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server.Raw().Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server.Url("/target"), 302);
  });
  server.Raw().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.Url("/target"), 301);
  });
  ASSERT_TRUE(server.Start());

  std::uint32_t status = 0, error = 0;
  EXPECT_EQ(HttpGetString(server.Url("/to-https"), &status, &error), "secure");
  EXPECT_EQ(status, 200u);

  // The HTTPS-to-HTTP redirect is not followed. The 301 itself is returned with no error and an
  // empty body, and the plain server receives nothing.
  EXPECT_EQ(HttpGetString(server.Url("/to-http"), &status, &error), "");
  EXPECT_EQ(status, 301u);
  EXPECT_EQ(error, 0u);
  EXPECT_TRUE(plain.Requests().empty());

  // The always-follow policy does go down to HTTP.
  std::uint32_t open_error = 0;
  // With kAlways the same redirect reaches the plain server. Its body "plain" is 5 bytes, which is
  // the content-length checked below.
  auto request = OpenGetRequest(server.Url("/to-http"), {}, &open_error, 0, platform::RedirectPolicy::kAlways);
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(request->Status(), 200u);
  // Header lookup on the request works with a lowercase name.
  EXPECT_EQ(request->Header("content-length").value_or(""), "5");
}

TEST_F(HttpGetStringTest, NoHopOfARedirectChainLeavesHttps) {
  // Plain start, up to HTTPS, then back down: the last hop is refused like a direct downgrade.
  testing_support::TestHttpServer plain(false);
  plain.Raw().Get("/start",
                  [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(server.Url("/hop"), 302); });
  plain.Raw().Get("/final",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  ASSERT_TRUE(plain.Start());
  server.Raw().Get(
      "/hop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.Url("/final"), 307); });
  server.Raw().Get("/relative", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/hop", 302);  // relative: resolved against the HTTPS address, still followed
  });
  ASSERT_TRUE(server.Start());

  std::uint32_t status = 0, error = 0;
  // Both starts end on the 307 from /hop to the plain server. One begins on plain HTTP and is sent
  // up to HTTPS; the other first follows a relative redirect. Either way the downgrade is refused.
  for (const std::string& start : {plain.Url("/start"), server.Url("/relative")}) {
    SCOPED_TRACE(start);
    EXPECT_EQ(HttpGetString(start, &status, &error), "");
    EXPECT_EQ(status, 307u);
    EXPECT_EQ(error, 0u);
  }
  // The plain server does get /start; only /final must never be requested.
  for (const auto& seen : plain.Requests()) EXPECT_NE(seen.path, "/final");
}

TEST_F(HttpGetStringTest, ReplyCutInsideItsHeadIsAnInvalidResponse) {
  // Each reply stops inside the head: mid-header, mid-status-line, and after a status line with no
  // blank line. Status must stay 0 and some nonzero error must be reported instead of a partial
  // response.
  for (const char* reply :
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Ty", "HTTP/1.1 20", "HTTP/1.1 200 OK\r\n"}) {
    SCOPED_TRACE(reply);
    testing_support::RawReplyServer raw(reply);
    std::uint32_t status = 7, error = 0;
    EXPECT_EQ(HttpGetString(raw.Url("/x"), &status, &error), "");
    EXPECT_EQ(status, 0u);
    EXPECT_NE(error, 0u);
  }
}

class GitHubJsonTest : public NetFixture {};

// Besides the API's Accept and version headers, each no-cache header must appear exactly once. The
// wrapper must not send them again on top of the ones every request already carries.
TEST_F(GitHubJsonTest, SendsApiHeadersAndReturnsBody) {
  server.Raw().Get("/repos/a/b/releases/latest", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tag_name":"v2"})", "application/json");
  });
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(HttpGetGitHubJson(server.Url("/repos/a/b/releases/latest")), R"({"tag_name":"v2"})");
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(seen[0].Header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(seen[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(seen[0].Header("Pragma"), "no-cache");
  EXPECT_EQ(seen[0].headers.count("Cache-Control"), 1u);
  EXPECT_EQ(seen[0].headers.count("Pragma"), 1u);
  // A successful fetch shows no message box and posts no status text.
  EXPECT_TRUE(Boxes().empty());
  EXPECT_TRUE(PostedTexts().empty());
}

TEST_F(GitHubJsonTest, RateLimitBoxCarriesResetTime) {
  struct Case {
    int status;
    const char* reset;  // nullptr: header absent
    const char* text;
  };
  // The box names a reset time only when X-RateLimit-Reset is present and neither empty nor "0". A
  // 403 is reported as a rate limit just like a 429.
  const Case cases[] = {
      {429, "1700000000",
       "GitHub API rate limit reached (HTTP 429).\nRate limit resets at 22:13 UTC\n\nThe update check will be skipped "
       "for now."},
      {403, nullptr, "GitHub API rate limit reached (HTTP 403).\n\nThe update check will be skipped for now."},
      {429, "", "GitHub API rate limit reached (HTTP 429).\n\nThe update check will be skipped for now."},
      {429, "0", "GitHub API rate limit reached (HTTP 429).\n\nThe update check will be skipped for now."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own path, and the handler captures its case by value so the data outlives
    // the loop iteration.
    server.Raw().Get("/limited" + std::to_string(n++), [c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      if (c.reset) res.set_header("X-RateLimit-Reset", c.reset);
      res.set_content("{}", "application/json");
    });
  }
  ASSERT_TRUE(server.Start());
  for (int i = 0; i < n; ++i) EXPECT_EQ(HttpGetGitHubJson(server.Url("/limited" + std::to_string(i))), "");
  const auto boxes = Boxes();
  // Expects one box per request, in request order, all with the same caption and icon.
  ASSERT_EQ(boxes.size(), std::size(cases));
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].text, cases[i].text);
    EXPECT_EQ(boxes[i].caption, "Update Check");
    EXPECT_EQ(boxes[i].icon, platform::Icon::Information);
  }
}

TEST_F(GitHubJsonTest, OtherFailuresGoToTheStatusLine) {
  server.Raw().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.Raw().Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(HttpGetGitHubJson(server.Url("/gone")), "");
  EXPECT_EQ(HttpGetGitHubJson(server.Url("/broken")), "");
  EXPECT_EQ(HttpGetGitHubJson("https://no-such-host.invalid/x"), "");
  EXPECT_EQ(HttpGetGitHubJson("gopher://x/"), "");
  // Four failures produce three texts: the 404 posts nothing, while the 500, the unresolvable host
  // and the unsupported scheme post one each, in that order.
  EXPECT_EQ(PostedTexts(), (std::vector<std::string>{"Update check failed: GitHub API returned HTTP 500.",
                                                     "Update check failed: network error (0x00002EE7).",
                                                     "Update check failed: could not connect to server."}));
  EXPECT_TRUE(Boxes().empty());
}

// Takes the request's settings and refuses to open it.
class SpecRecorder final : public platform::HttpClient {
 public:
  explicit SpecRecorder(platform::HttpRequestSpec* seen) : seen_(seen) {}
  // Copies each spec into the caller's variable and opens nothing, reporting kCannotConnect when
  // an error pointer is given. The caller sees an ordinary open failure after the settings were
  // recorded.
  std::unique_ptr<platform::HttpRequest> OpenGet(const platform::HttpRequestSpec& spec, std::uint32_t* error) override {
    *seen_ = spec;
    if (error) *error = platform::http_error::kCannotConnect;
    return nullptr;
  }

 private:
  // Not owned; it must outlive the recorder for as long as the recorder is installed.
  platform::HttpRequestSpec* seen_;
};

class RangeConnectionTest : public NetFixture {};

TEST_F(RangeConnectionTest, RangeReadToItsEndHandsItsConnectionToTheNextRange) {
  testing_support::ServeGenerated(server, "/g", {.size = 1 << 20});
  testing_support::ServeGenerated(server, "/closing",
                                  {.size = 1 << 20, .framing = testing_support::BodyFraming::kClose});
  server.ServeLikeAWebServer(100);
  std::mutex lock;
  std::vector<int> ports;
  // Records each request's client port under a lock, because the server handles requests on its
  // own threads. Two equal ports mean the second range reused the first one's connection.
  server.OnRequest([&](const httplib::Request& req) {
    std::lock_guard guard(lock);
    ports.push_back(req.remote_port);
  });
  ASSERT_TRUE(server.Start());
  struct Case {
    const char* path;
    std::size_t read;  // of the first range's 300,000 bytes
    bool same_connection;
  };
  const Case cases[] = {
      {"/g", 300000, true},
      {"/g", 299999, false},  // one byte short: the next reply would still be behind it
      {"/g", 1000, false},
      {"/closing", 300000, false},  // the server ends every reply with its connection
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " read " + std::to_string(c.read));
    {
      std::lock_guard guard(lock);
      ports.clear();
    }
    // The range 100000-399999 is inclusive, so it holds 300,000 bytes, the largest read in the
    // cases.
    OpenedRange first = OpenRange(server.Url(c.path), "100000-399999");
    ASSERT_EQ(first.outcome, RangeOutcome::kOk);
    std::string got(c.read, '\0');
    std::size_t have = 0;
    while (have < c.read) {
      // Read may return fewer bytes than asked, so the loop keeps filling the unread tail. A zero
      // return before the target counts as a failure.
      const std::size_t n = first.request->Read(std::span(got).subspan(have));
      ASSERT_NE(n, 0u);
      have += n;
    }
    EXPECT_EQ(got, testing_support::PatternBytes(100000, c.read));
    // The first request is handed over so the second range may take over its connection. Whether
    // it does depends on how much of the first reply was read and on the server's framing.
    OpenedRange second = OpenRange(server.Url(c.path), "700000-700099", 1, std::move(first.request));
    ASSERT_EQ(second.outcome, RangeOutcome::kOk);
    std::string body(100, '\0');
    ASSERT_EQ(second.request->Read(body), 100u);
    EXPECT_EQ(body, testing_support::PatternBytes(700000, 100));
    std::lock_guard guard(lock);
    ASSERT_EQ(ports.size(), 2u);
    // Equal remote ports show that the second range travelled over the first range's connection.
    EXPECT_EQ(ports[0] == ports[1], c.same_connection);
  }
}

TEST(OpenGetRequestTest, RequestsOfOneDownloadShareTheSpeedLimit) {
  struct Case {
    int limit_kb;
    unsigned share;
    std::uint64_t per_request;  // bytes per second, 0 for none
  };
  // The limit in KB/s times 1024 is split evenly over the share: 100 KB/s over 4 gives 102400 / 4
  // = 25600 bytes per second. A share of 0 acts as 1, a limit of 0 means no cap, and 1 KB/s over
  // 4096 gives exactly 1.
  const Case cases[] = {
      {0, 4, 0}, {100, 1, 102400}, {100, 4, 25600}, {100, 0, 102400}, {1, 4096, 1},
  };
  platform::HttpRequestSpec seen;
  // The recorder replaces the process-wide client, so OpenGetRequest returns nullptr and the test
  // reads the spec the request would have used.
  platform::InstallHttpClient(std::make_unique<SpecRecorder>(&seen));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit_kb) + " KB/s over " + std::to_string(c.share));
    ConfigGuard()->DownloadSpeedLimitKB = c.limit_kb;
    std::uint32_t error = 0;
    EXPECT_EQ(
        OpenGetRequest("https://example.com/c.zip", {}, &error, 0, platform::RedirectPolicy::kNoHttpsToHttp, c.share),
        nullptr);
    EXPECT_EQ(seen.max_bytes_per_second, c.per_request);
  }
  // Puts the limit back to 0 and installs no client, so later tests do not inherit this test's
  // settings.
  ConfigGuard()->DownloadSpeedLimitKB = 0;
  platform::InstallHttpClient(nullptr);
}

}  // namespace
