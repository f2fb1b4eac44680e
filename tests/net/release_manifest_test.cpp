/*
 * Tests how release manifests are read: which asset a manifest offers for this machine or as the
 * full archive, how version tags parse and compare, and when a manifest fetch falls back from the
 * primary update server to the backup. The fallback tests serve both servers from one HTTPS test
 * server under /primary and /backup, point the endpoint settings at them, and check the warning
 * box the fallback shows against the text Prompt builds. They also read the server's request log
 * to see which paths were asked for and in what order.
 */
#include "net/release_manifest.h"

#include <gtest/gtest.h>

#include <ctime>

#include "net/net_fixture.h"
#include "net/version.h"

namespace {

// Two assets, only the second with a digest, whose hex mixes upper and lower case.
constexpr const char* kManifest = R"({"tag_name":"v4.8.0","assets":[
  {"name":"a","size":111,"browser_download_url":"https://h/HermesProxy-linux-arm64.zip"},
  {"name":"b","size":222,"digest":"sha256:ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789",
   "browser_download_url":"https://h/HermesProxy-win-x64.zip"}]})";

TEST(PickAssetTest, PlatformAndFullZip) {
  // An ARM Linux build does not run here: the Windows build is taken.
  const ReleaseAsset win = PickPlatformAsset(kManifest);
  EXPECT_EQ(win.url, "https://h/HermesProxy-win-x64.zip");
  EXPECT_EQ(win.size, 222u);
  // The digest comes back without its sha256: prefix and in lower case.
  EXPECT_EQ(win.sha256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  // This machine's build wins over the Windows one wherever it is listed.
  const ReleaseAsset native = PickPlatformAsset(
      R"({"assets":[{"browser_download_url":"https://h/HermesProxy-win-x64.zip","size":1},{"size":7,"browser_download_url":"https://h/HermesProxy-Linux-x64.zip"}]})");
  EXPECT_EQ(native.url, "https://h/HermesProxy-Linux-x64.zip");
  EXPECT_EQ(native.size, 7u);

  // With no platform name in either file, the .zip is taken over the .txt; it has no digest, so
  // sha256 stays empty.
  const ReleaseAsset zip_only = PickPlatformAsset(
      R"({"assets":[{"browser_download_url":"https://h/notes.txt","size":1},{"size":5,"browser_download_url":"https://h/HermesProxy-osx-x64.zip"}]})");
  EXPECT_EQ(zip_only.url, "https://h/HermesProxy-osx-x64.zip");
  EXPECT_EQ(zip_only.size, 5u);
  EXPECT_TRUE(zip_only.sha256.empty());

  // An object with no assets array is read as one asset itself, and an uppercase WIN64 still
  // counts as a Windows name.
  EXPECT_EQ(PickPlatformAsset(R"({"browser_download_url":"https://h/Tool-WIN64.exe"})").url,
            "https://h/Tool-WIN64.exe");
  EXPECT_EQ(PickPlatformAsset(R"({"browser_download_url":"https://h/notes.txt"})").url, "");
  EXPECT_EQ(PickPlatformAsset("").url, "");
  // Only the file's own name counts: an owner or repository called "edwin" or "linuxfan" does not
  // make its notes a Windows or Linux build.
  EXPECT_EQ(PickPlatformAsset(
                R"({"assets":[{"browser_download_url":"https://h/edwin/tool/releases/download/v1/notes.txt"},
                    {"browser_download_url":"https://h/linuxfan/tool/releases/download/v1/tool.zip?x=win"}]})")
                .url,
            "https://h/linuxfan/tool/releases/download/v1/tool.zip?x=win");
  // A folder named fullstack does not make notes.zip the full archive.
  EXPECT_EQ(PickFullZipAsset(R"({"browser_download_url":"https://h/fullstack/notes.zip"})").url, "");

  const char* launcher = R"({"assets":[{"browser_download_url":"https://h/QUORVEL-Launcher.zip","size":10},
    {"browser_download_url":"https://h/QUORVEL-Launcher-Full.zip","size":20}]})";
  // The -Full archive is picked over the plain one, and its size comes with it.
  EXPECT_EQ(PickFullZipAsset(launcher).url, "https://h/QUORVEL-Launcher-Full.zip");
  EXPECT_EQ(PickFullZipAsset(launcher).size, 20u);
  EXPECT_EQ(PickFullZipAsset(R"({"browser_download_url":"https://h/full-notes.txt"})").url, "");
  // The version manifest lives under a folder named by the tag.
  EXPECT_EQ(VersionManifestFile("v4.7.8"), "v4.7.8/manifest.json");
}

TEST(VersionTest, ParseAndCompare) {
  struct Case {
    const char* text;
    int major, minor, patch;
  };
  // A leading v or V is optional, missing fields read as 0, anything after the third number is
  // ignored, and text with no number parses as 0.0.0.
  const Case parsed[] = {{"V10.2", 10, 2, 0}, {"v4.7.8-dev", 4, 7, 8}, {"4.7.8", 4, 7, 8},
                         {"", 0, 0, 0},       {"vx", 0, 0, 0},         {"v1.2.3.4", 1, 2, 3}};
  for (const auto& c : parsed) {
    const VersionTriple v = ParseVersion(c.text);
    EXPECT_EQ(std::tie(v.major, v.minor, v.patch), std::tie(c.major, c.minor, c.patch)) << c.text;
  }
  struct Order {
    const char* remote;
    const char* local;
    bool newer;
  };
  // Fields compare as numbers: 4.7.9 is older than 4.7.10 though it sorts later as text, and a
  // -dev suffix does not make a tag newer.
  const Order orders[] = {{"v4.8.0", "v4.7.12", true},
                          {"v4.7.8", "v4.7.8", false},
                          {"v4.7.8-dev", "4.7.8", false},
                          {"v4.7.9", "v4.7.10", false},
                          {"v5", "v4.99.99", true}};
  for (const auto& o : orders) EXPECT_EQ(IsNewerVersion(ParseVersion(o.remote), ParseVersion(o.local)), o.newer);

  // Arguments are remote then local: with no local version the update is offered; with no remote
  // tag, or an older one, it is not.
  EXPECT_TRUE(ShouldOfferUpdate("v1.0.0", ""));
  EXPECT_FALSE(ShouldOfferUpdate("", "v1.0.0"));
  EXPECT_FALSE(ShouldOfferUpdate("v1.0.0", "v1.0.1"));
  EXPECT_TRUE(ShouldOfferUpdate("v1.0.2", "v1.0.1"));
}

class ManifestFallbackTest : public net_test::NetFixture {
 protected:
  // Serves `body` with `status` at /primary<path> and a good manifest at /backup<path>.
  void Primary(const std::string& path, int status, const std::string& body) {
    server.Raw().Get("/primary" + path, [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "text/html");
    });
  }
  void Backup(const std::string& path, const std::string& tag) {
    server.Raw().Get("/backup" + path, [tag](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"tag_name":")" + tag + R"("})", "application/json");
    });
  }
  // Both bases point at the same test server; by default the primary is its /primary path.
  void UseServers(const std::string& primary_base = "") {
    endpoints.ClientServerBaseUrl = primary_base.empty() ? server.Url("/primary") : primary_base;
    // The backup is reached under another host name, so the prompt's two names differ.
    endpoints.BackupServerBaseUrl =
        "https://localhost:" + server.BaseUrl().substr(server.BaseUrl().rfind(':') + 1) + "/backup";
    SetEndpointsForTest(endpoints);
  }
  // Builds the exact warning text with Windows line breaks; the backup host shows as localhost
  // because UseServers names it so.
  static std::string Prompt(const std::string& reason, const std::string& component) {
    return "The update server did not respond correctly:\r\n\r\n    " + reason +
           "\r\n\r\nTrying the backup server (localhost) for: " + component +
           ".\r\n\r\nIf this keeps happening, please report it on quorvel.com.";
  }
};

TEST_F(ManifestFallbackTest, FetchManifestAddsCacheBreakerAndNeedsTag) {
  Backup("/launcher/latest.json", "v4.8.0");
  Primary("/launcher/latest.json", 200, "<html>maintenance</html>");
  ASSERT_TRUE(server.Start());
  UseServers();
  // The default full archive URL is the primary base plus /launcher/latest/ and the full archive's
  // file name.
  EXPECT_EQ(DefaultFullArchiveUrl(), server.Url("/primary/launcher/latest/QUORVEL-Launcher-Full.zip"));
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(FetchManifest(server.Url("/backup/launcher"), "latest.json"), R"({"tag_name":"v4.8.0"})");
  const std::string path = server.Requests().at(0).path;
  // Each fetch adds ?_= with the current Unix time, which must fall between the clocks read before
  // and after, so caches cannot answer with an old manifest.
  ASSERT_EQ(path.rfind("/backup/launcher/latest.json?_=", 0), 0u) << path;
  const long long stamp = std::stoll(path.substr(path.find("_=") + 2));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, std::time(nullptr));

  std::uint32_t status = 0, error = 0;
  // The primary answers 200 with HTML and no tag, so the fetch returns empty yet still reports the
  // status it got.
  EXPECT_EQ(FetchManifest(server.Url("/primary/launcher"), "latest.json", &status, &error), "");
  EXPECT_EQ(status, 200u);
  const std::string log = LogText();
  // 21 bytes is the length of the backup's body {"tag_name":"v4.8.0"}.
  EXPECT_NE(log.find("FetchManifest: got '" + server.Url("/backup/launcher") + "/latest.json' (21 bytes)"),
            std::string::npos);
  EXPECT_NE(log.find("FetchManifest: '" + server.Url("/primary/launcher") + "/latest.json' unreachable or malformed"),
            std::string::npos);
}

TEST_F(ManifestFallbackTest, PromptReasonsFollowTheLastPrimaryAttempt) {
  Primary("/launcher/latest.json", 503, "busy");
  Primary("/hermes/latest.json", 200, "<html>not json</html>");
  Backup("/launcher/latest.json", "v4.8.0");
  Backup("/hermes/latest.json", "v3.1.0");
  ASSERT_TRUE(server.Start());
  UseServers();

  struct Case {
    std::string path, component, reason;
  };
  // A 503 names its status and host; a 200 whose body is not a manifest reads as a download that
  // did not complete.
  const Case cases[] = {
      {"/launcher", kComponentLauncher, "HTTP 503 from 127.0.0.1"},
      {"/hermes", kComponentHermes, "the download from 127.0.0.1 did not complete"},
  };
  for (const auto& c : cases) {
    // Reset per case, or the first case's prompt would hold back the second.
    FallbackPromptShown() = false;
    const auto result =
        FetchManifestWithFallback({.component = c.component, .path = c.path, .latest_file = "latest.json"});
    EXPECT_TRUE(result.from_backup);
    EXPECT_NE(result.manifest.find("tag_name"), std::string::npos);
    const auto boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().caption, "Update Server Unavailable");
    EXPECT_EQ(boxes.back().icon, platform::Icon::Warning);
    EXPECT_EQ(boxes.back().text, Prompt(c.reason, c.component));
  }
}

TEST_F(ManifestFallbackTest, DnsFailureThenOnePromptForTwoComponents) {
  Backup("/hermes/latest.json", "v3.1.0");
  Backup("/launcher/latest.json", "v4.8.0");
  ASSERT_TRUE(server.Start());
  UseServers("https://no-such-host.invalid");

  const auto hermes =
      FetchManifestWithFallback({.component = kComponentHermes, .path = "/hermes", .latest_file = "latest.json"});
  const auto launcher =
      FetchManifestWithFallback({.component = kComponentLauncher, .path = "/launcher", .latest_file = "latest.json"});
  EXPECT_EQ(hermes.manifest, R"({"tag_name":"v3.1.0"})");
  EXPECT_EQ(launcher.manifest, R"({"tag_name":"v4.8.0"})");
  const auto boxes = Boxes();
  // The unknown host fails for both components, yet only one box shows, naming the first component
  // asked for.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            Prompt("no response from no-such-host.invalid (network error 0x00002EE7)", kComponentHermes));
}

TEST_F(ManifestFallbackTest, VersionManifestOnlyOnPrimaryAndAcceptanceDecides) {
  Primary("/launcher/v4.7.8/manifest.json", 404, "");
  server.Raw().Get("/primary/launcher/latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tag_name":"v4.7.8","browser_download_url":"https://h/QUORVEL-Launcher-Full.zip"})",
                    "application/json");
  });
  Backup("/launcher/latest.json", "v4.7.8");
  ASSERT_TRUE(server.Start());
  UseServers();

  int asked = 0;
  // accept runs once per manifest it is offered: the primary's latest.json is rejected, the
  // backup's accepted.
  const auto result = FetchManifestWithFallback(
      {.component = kComponentUiFiles,
       .path = "/launcher",
       .latest_file = "latest.json",
       .version_file = "v4.7.8/manifest.json",
       .accept = [&](const std::string&) { return ++asked == 2; }});  // the primary's download fails
  EXPECT_TRUE(result.from_backup);
  EXPECT_EQ(asked, 2);
  std::vector<std::string> paths;
  // Query strings are cut off, so the cache breaker does not enter the comparison.
  for (const auto& r : server.Requests()) paths.push_back(r.path.substr(0, r.path.find('?')));
  // The version manifest is asked for only from the primary; after its 404 the primary's
  // latest.json comes next, then the backup's.
  EXPECT_EQ(paths, (std::vector<std::string>{"/primary/launcher/v4.7.8/manifest.json", "/primary/launcher/latest.json",
                                             "/backup/launcher/latest.json"}));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, Prompt("the download from 127.0.0.1 did not complete", kComponentUiFiles));
}

}  // namespace
