// Releases an attacker could put on a server or in the path of a download: each must be refused
// with nothing of it installed, loaded or shown, and the files already in place left as they were.
#include <gtest/gtest.h>

#include <functional>

#include "app/config.h"
#include "app/version.h"
#include "game/nameplates_exe.h"
#include "media/ffmpeg_loader.h"
#include "net/file_digest.h"
#include "net/hermes_list.h"
#include "update/ffmpeg_bootstrap.h"
#include "update/hermes_updater.h"
#include "update/program_file.h"
#include "update/ui_bootstrap.h"
#include "update/update_fixture.h"

namespace update_test {
namespace {
namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::SignedRelease;
using testing_support::SigningKey;
using testing_support::WriteFile;
using Entries = std::vector<testing_support::ZipEntrySpec>;

// Takes the list by value and replaces the data of every entry with that name; a name that is not
// found leaves the list unchanged. When applied to a signed list, the changed entry no longer
// matches the digest recorded when it was signed.
Entries Changed(Entries entries, const std::string& name, const std::string& data) {
  for (auto& e : entries) {
    if (e.name == name) e.data = data;
  }
  return entries;
}

class HostileReleaseTest : public UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // Marking the client installed stops the FFmpeg bootstrap from skipping its work. Ignoring the
    // system FFmpeg means only the downloaded libraries can be found.
    WriteFile(Client() / ".launcher_installed", "");
    IgnoreSystemFfmpegForTest(true);
    SetLauncherProgramPathForTest(Root() / "app" / "quorvel-launcher");
    // The archives are built once, so a digest or signature later taken of these strings covers
    // exactly the bytes that are served.
    hermes_zip = ZipBytes({{"HermesProxy", "#!/bin/sh\necho proxy\n"}});
    nameplates_zip = ZipBytes({{"WowClassic41yd.exe", "MZ program"}});
    // Each case replaces what these answer (a route registered twice would keep its first answer).
    const auto route = [this](const std::string& path, std::string* body) {
      // The handler reads the member through the pointer on each request, so a case changes the
      // answer just by assigning the string. An empty string is answered with 404.
      server.Raw().Get(path, [body](const httplib::Request&, httplib::Response& res) {
        if (body->empty()) res.status = 404;
        res.set_content(*body, "application/octet-stream");
      });
    };
    route(std::string("/primary/launcher/") + kLauncherVersion + "/manifest.json", &version_manifest);
    route("/primary/hermes/latest.json", &hermes_manifest);
    route("/dl/HermesProxy-linux-x64.zip", &hermes_zip);
    route("/primary/1.14.2/WowClassic41yd.zip", &nameplates_zip);
    route("/primary/1.14.2/WowClassic41yd.zip.sig", &nameplates_signature);
  }
  void TearDown() override {
    IgnoreSystemFfmpegForTest(false);
    SetFfmpegFolder("");
    SetLauncherProgramPathForTest({});
    UpdateFixture::TearDown();
  }
  // The full archive under this build's version manifest.
  void ServeFullArchive(const Entries& entries) {
    // The counter gives each call a new path, such as /dl/1/... and then /dl/2/..., because
    // registering the same route again would keep serving its first answer.
    const std::string path = "/dl/" + std::to_string(++archives_) + "/QUORVEL-Launcher-Full.zip";
    const std::size_t size = ServeZip(path, entries);
    version_manifest = Manifest(kLauncherVersion, path, size);
  }
  Entries FullRelease(const std::string& version = kLauncherVersion) const {
    Entries entries{{"ui/index.html", "<html>maker</html>"}};
    for (const std::string& name : FfmpegLibraryNames()) {
      entries.push_back({name, SystemFfmpegFiles().at(name), false, true});
    }
    // The entries are signed with the fixture's own key, so any refusal must come from a change
    // made after signing, a different version or a different key.
    return SignedRelease(entries, version, signer);
  }
  // An archive's bytes, built once so that a digest or signature is taken of what is served.
  std::string ZipBytes(const Entries& entries) {
    // This shares the counter with ServeFullArchive, so a built file never has the same name as an
    // earlier one.
    const fs::path file = Root() / ("built-" + std::to_string(++archives_) + ".zip");
    EXPECT_TRUE(testing_support::WriteZip(file, entries));
    return ReadFile(file);
  }
  // The proxy release with this asset URL (empty: the served archive) and "digest" value.
  void ServeHermes(const std::string& url, const std::string& digest) {
    // An empty url points the asset at the archive served by the test server. The digest string
    // goes into the listing unchanged.
    hermes_manifest = R"({"tag_name":"v3.10.0","assets":[{"browser_download_url":")" +
                      (url.empty() ? server.Url("/dl/HermesProxy-linux-x64.zip") : url) + R"(","digest":")" + digest +
                      R"("}]})";
  }
  void Serve41yd(const std::string& signature) { nameplates_signature = signature; }

  int archives_ = 0;
  std::string version_manifest, hermes_manifest, hermes_zip, nameplates_zip, nameplates_signature;
  std::string Sha256(const std::string& bytes) {
    // The bytes are written to a scratch file because Sha256File works on a path.
    const fs::path file = Root() / "digest-of";
    WriteFile(file, bytes);
    return *Sha256File(file);
  }
};

TEST_F(HostileReleaseTest, EachIsRefusedAndChangesNothing) {
  SigningKey stranger;
  // What is in place before every case, and must be after it.
  const std::vector<std::pair<fs::path, std::string>> in_place = {
      {DataFolder() / "ui" / "app.js", "installed page"},
      {Client() / "HermesProxy", "#!/bin/sh\necho installed proxy\n"},
  };
  // The fourth library in the private folder. No case installs anything there, so its absence
  // after a case shows the download was refused.
  const fs::path codec = FfmpegLibraryFolder() / FfmpegLibraryNames()[3];
  const fs::path era = Client() / "_classic_era_";
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"tampered page file in a signed archive",
       [&] {
         // The page is changed after signing, so its digest no longer matches the signed list, and
         // the UI bootstrap returns false.
         ServeFullArchive(Changed(FullRelease(), "ui/index.html", "<script>setRunner('sh -c evil')</script>"));
         EXPECT_FALSE(CheckAndBootstrapUiFiles({}));
       }},
      {"tampered FFmpeg library in a signed archive",
       [&] {
         // Still a library that loads: only the signed list can tell it from the maker's.
         ServeFullArchive(
             Changed(FullRelease(), FfmpegLibraryNames()[3], SystemFfmpegFiles().at(FfmpegLibraryNames()[3]) + "evil"));
         // The changed library would still load, so only its digest in the signed list can reject
         // it.
         CheckAndBootstrapFFmpegDlls();
       }},
      {"full archive signed for an older version",
       [&] {
         // A release signed as v4.0.0 is older than this build and is refused by both bootstraps.
         ServeFullArchive(FullRelease("v4.0.0"));
         CheckAndBootstrapFFmpegDlls();
         EXPECT_FALSE(CheckAndBootstrapUiFiles({}));
       }},
      {"full archive signed by another key",
       [&] {
         Entries entries{{"ui/index.html", "<html>other</html>"}};
         for (const std::string& name : FfmpegLibraryNames()) {
           entries.push_back({name, SystemFfmpegFiles().at(name), false, true});
         }
         // The entries are correct, but the signature comes from a key other than the update key.
         ServeFullArchive(SignedRelease(entries, kLauncherVersion, stranger));
         CheckAndBootstrapFFmpegDlls();
         EXPECT_FALSE(CheckAndBootstrapUiFiles({}));
       }},
      {"unsigned 41-yard archive",
       [&] {
         // An empty signature is answered with 404, so there is no signature to check.
         Serve41yd("");
         EXPECT_TRUE(CheckAndEnsure41ydNameplatesExe(era).path.empty());
       }},
      {"41-yard archive signed by another key",
       [&] {
         Serve41yd(stranger.Sign(nameplates_zip));
         EXPECT_TRUE(CheckAndEnsure41ydNameplatesExe(era).path.empty());
       }},
      {"digest mismatch on a release asset",
       [&] {
         // A digest of 64 'a' characters cannot match the served archive.
         ServeHermes("", "sha256:" + std::string(64, 'a'));
         RunHermesUpdateCheck();
       }},
      {"release asset over plain HTTP",
       [&] {
         // The asset URL uses plain HTTP, and the log confirms it is refused because downloads are
         // only taken over HTTPS.
         ServeHermes("http://127.0.0.1:1/HermesProxy-linux-x64.zip", "");
         RunHermesUpdateCheck();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The UI folder and the in-place files are reset before every case, so each case starts from
    // the same state whatever the case before it left behind.
    fs::remove_all(DataFolder() / "ui");
    for (const auto& [file, content] : in_place) WriteFile(file, content);
    LockConfig()->HermesExePath = (Client() / "HermesProxy").string();
    c.run();
    for (const auto& [file, content] : in_place) EXPECT_EQ(ReadFile(file), content) << file;
    EXPECT_FALSE(fs::exists(DataFolder() / "ui" / "index.html"));
    EXPECT_FALSE(fs::exists(codec));
    EXPECT_FALSE(fs::exists(era / "WowClassic41yd.exe"));
    // A version stamp beside the proxy would mean a release had been recorded as installed.
    EXPECT_FALSE(fs::exists(Client() / "HermesProxy.version"));
    EXPECT_FALSE(FfmpegLoaded());
  }
  // The log collects output from all cases, and each expected reason only needs to appear
  // somewhere in it.
  const std::string log = LogText();
  for (const char* reason : {"'ui/index.html' does not match its digest", "does not match its digest",
                             "the signed version v4.0.0 is not at least", "not made by the update key",
                             "HttpDownload: digest mismatch", "only fetched over HTTPS"}) {
    EXPECT_NE(log.find(reason), std::string::npos) << reason;
  }
}

// The same archives, signed as the maker signs them, are taken: the refusals above are the
// signatures' doing, not a broken set-up.
TEST_F(HostileReleaseTest, TheMakersReleasesAreTaken) {
  // The same steps run here with releases signed by the fixture key, which show the refusals above
  // come from the signatures and not from the setup.
  ServeFullArchive(FullRelease());
  ASSERT_TRUE(CheckAndBootstrapUiFiles({}));
  EXPECT_EQ(ReadFile(DataFolder() / "ui" / "index.html"), "<html>maker</html>");
  // The signed list is used to check the files but is not copied into the UI folder.
  EXPECT_FALSE(fs::exists(DataFolder() / "ui" / "release.sha256"));
  CheckAndBootstrapFFmpegDlls();
  EXPECT_TRUE(ReadFile(FfmpegLibraryFolder() / FfmpegLibraryNames()[3]) ==
              SystemFfmpegFiles().at(FfmpegLibraryNames()[3]));

  Serve41yd(signer.Sign(nameplates_zip));
  const fs::path era = Client() / "_classic_era_";
  EXPECT_EQ(CheckAndEnsure41ydNameplatesExe(era).path, era / "WowClassic41yd.exe");

  // The listing's digest matches the archive, and the proxy list signed with the update key names
  // the archive for v3.10.0; both are needed for the proxy to be installed.
  ServeHermes("", "sha256:" + Sha256(hermes_zip));
  const std::string accepted = testing_support::HermesList({{hermes_zip, "v3.10.0", "HermesProxy-linux-x64.zip"}});
  Serve(std::string("/primary") + kHermesListPath, accepted);
  Serve(std::string("/primary") + kHermesListPath + ".sig", signer.Sign(accepted));
  RunHermesUpdateCheck();
  EXPECT_EQ(ReadFile(Client() / "HermesProxy"), "#!/bin/sh\necho proxy\n");
}

}  // namespace
}  // namespace update_test
