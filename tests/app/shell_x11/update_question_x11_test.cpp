// The launcher's own update question, seen from outside: the real program under Xvfb against an
// HTTPS update server that offers a newer signed release. The question must come up at every
// start, before and after that server has served a client install, whatever the data folder holds.
// gtest first: Xlib's None and Bool macros would break its headers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "launcher_process.h"
#include "pe-writer/pe_writer.h"
#include "support/app_fixture.h"
#include "support/https_server.h"
#include "support/release_signer.h"
#include "support/zip_builder.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::WriteFile;

constexpr const char* kOffered = "v999.0.0";
constexpr const char* kClientArchive = "/primary/1.14.2/WOW-1.14.2-new.zip";

std::string Program(int major, int minor, int patch, int build) {
  const std::vector<std::uint8_t> bytes = BuildPe({major, minor, patch, build});
  return std::string(bytes.begin(), bytes.end());
}

std::string Zip(const fs::path& file, const std::vector<testing_support::ZipEntrySpec>& entries) {
  return testing_support::WriteZip(file, entries) ? ReadFile(file) : std::string();
}

void Serve(testing_support::TestHttpServer& server, const std::string& pattern, std::string body) {
  server.Raw().Get(pattern, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

class UpdateQuestionTest : public LauncherDisplayTest {
 protected:
  void SetUp() override {
    LauncherDisplayTest::SetUp();
    if (HasFatalFailure()) return;

    // Every launcher manifest (latest, latest-test, the running version's own) names the release;
    // its address holds the port, which is known once the server runs.
    const std::string program = "#!/bin/sh\necho newer launcher\n", module = "newer web view module";
    const std::string archive =
        Zip(home_ / "release.zip", testing_support::SignedRelease({{"quorvel-launcher", program, false, false, 0100755},
                                                                   {"quorvel-webview.so", module},
                                                                   {"ui/index.html", "<html>newer page</html>"}},
                                                                  kOffered, key_));
    ASSERT_FALSE(archive.empty());
    server_.Raw().Get(R"(/primary/launcher/(latest|latest-test|[^/]+/manifest)\.json)",
                      [this, size = archive.size()](const httplib::Request&, httplib::Response& res) {
                        res.set_content(std::string("{\"tag_name\":\"") + kOffered +
                                            "\",\"assets\":[{\"browser_download_url\":\"" +
                                            server_.Url("/primary/launcher/releases/QUORVEL-Launcher-Full.zip") +
                                            "\",\"size\":" + std::to_string(size) + "}]}",
                                        "application/json");
                      });
    Serve(server_, "/primary/launcher/releases/QUORVEL-Launcher-Full.zip", archive);
    // The 1.14.2 client with the HermesProxy of the current release and the server's addon, so the
    // install pass has nothing else to fetch.
    const std::string client =
        Zip(home_ / "client.zip", {{"WOW-1.14.2/client/_classic_era_/WowClassic.exe", Program(1, 14, 2, 42597)},
                                   {"WOW-1.14.2/client/HermesProxy.exe", Program(3, 10, 0, 0)},
                                   {"WOW-1.14.2/client/Arctium WoW Launcher.exe", Program(1, 0, 0, 0)},
                                   {"WOW-1.14.2/client/_classic_era_/Interface/AddOns/QUORVEL/QUORVEL.toc",
                                    "## Interface: 11402\n## Version: 1.0.0\n"}});
    ASSERT_FALSE(client.empty());
    Serve(server_, kClientArchive, client);
    Serve(server_, "/primary/hermes/latest.json", R"({"tag_name":"v3.10.0","assets":[]})");
    ASSERT_TRUE(server_.Start());

    endpoints_ = home_ / "endpoints.ini";
    WriteFile(endpoints_, "[Endpoints]\nClientServerBaseUrl=" + server_.Url("/primary") + "\nBackupServerBaseUrl=" +
                              server_.Url("/backup") + "\nLauncherDownloadBaseUrl=" + server_.Url("/primary") +
                              "\nWebsiteBaseUrl=" + server_.Url("/site") + "\nFeedBaseUrl=" + server_.Url("/json/") +
                              "\nGitHubApiBaseUrl=" + server_.Url("/github") + "\nCaFile=" + server_.CaFile().string() +
                              "\nUpdateSigningPublicKey=" + key_.PublicHex() + "\n");
  }
  void TearDown() override {
    server_.Stop();
    LauncherDisplayTest::TearDown();
  }

  // A data folder whose settings name an installation with half of its client archive downloaded.
  fs::path InterruptedInstall(const std::string& name) {
    const fs::path home = home_ / name;
    const fs::path install = home / "Games" / "QUORVEL";
    const std::string client = ReadFile(home_ / "client.zip");
    WriteFile(install / "wowclient_dl.zip.part", client.substr(0, client.size() / 2));
    WriteFile(home / "QUORVELLauncher" / "launcher.ini", "[Launcher]\r\nInstallPath=" + install.string() +
                                                             "\r\nClientPath=" + (install / "client").string() +
                                                             "\r\nClientType=1\r\n");
    return home;
  }

  int ClientDownloads() const {
    int n = 0;
    for (const auto& request : server_.Requests()) n += request.path.rfind(kClientArchive, 0) == 0 ? 1 : 0;
    return n;
  }

  testing_support::TestHttpServer server_;
  testing_support::SigningKey key_;
  fs::path endpoints_;
};

TEST_F(UpdateQuestionTest, EveryStartAsksBeforeAndAfterTheServerHasServedAnInstall) {
  struct Start {
    const char* state;
    std::string data;  // the folder below home_ that is both HOME and XDG_DATA_HOME
    bool resumes_install;
  };
  const fs::path install_home = InterruptedInstall("installing");
  const Start starts[] = {
      {"nothing served yet, a new data folder", "first", false},
      {"nothing served yet, the same data folder again", "first", false},
      {"resuming the interrupted client download", "installing", true},
      {"after the install, the same data folder", "installing", false},
      {"after the install, a new data folder and HOME", "second", false},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.state);
    const fs::path home = home_ / start.data;
    const fs::path log = home / "QUORVELLauncher" / "launcher.log";
    fs::create_directories(home);
    fs::remove(log);
    LauncherProcess launcher(home, {"--endpoints=" + endpoints_.string()}, {"HOME=" + home.string()});
    if (start.resumes_install) {
      const XWindowId box = WaitForWindow(display_, "Interrupted Download", 20000);
      ASSERT_NE(box, 0u) << ReadFile(log);
      PressKey(display_, box, XK_Return);  // Yes: resume
    }

    const XWindowId question = WaitForWindow(display_, "Update Available", 30000);
    ASSERT_NE(question, 0u) << "no update question; launcher.log:\n" << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(std::string("remote='") + kOffered + "'"), std::string::npos);
    ExpectTheQuestionWaitsForAnAnswer(display_, question, log);
    PressKey(display_, question, XK_n, true);  // Alt+N: No
    ASSERT_TRUE(WaitForLog(log, "WM_STARTUP_CHECK_DONE", std::chrono::seconds(30))) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find(std::string("update to '") + kOffered + "' declined"), std::string::npos);
    EXPECT_EQ(ReadFile(log).find("RunLauncherUpdateCheck: downloading update"), std::string::npos);

    if (start.resumes_install) {
      const XWindowId done = WaitForWindow(display_, "Transfer from existing installation?", 60000);
      ASSERT_NE(done, 0u) << ReadFile(log);
      PressKey(display_, done, XK_n, true);  // Alt+N: no transfer
      // While a box is up the window's own close request is not taken: wait until it has gone.
      ASSERT_TRUE(WaitForLog(log, "'Transfer from existing installation?' (main thread): answered No",
                             std::chrono::seconds(10)))
          << ReadFile(log);
      EXPECT_GE(ClientDownloads(), 1);
      EXPECT_TRUE(fs::exists(install_home / "Games" / "QUORVEL" / "client" / "_classic_era_" / "WowClassic.exe"));
    }

    const XWindowId window = WaitForWindow(display_, "QUORVEL Launcher", 10000);
    ASSERT_NE(window, 0u);
    AskToClose(display_, window);
    EXPECT_EQ(launcher.WaitExit(20000), 0) << ReadFile(log);
  }
}

}  // namespace
