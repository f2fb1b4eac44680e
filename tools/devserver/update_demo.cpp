// The demo world's update servers: launcher and HermesProxy releases on a primary and a backup
// server, the launcher's signed full archive (program, web view module, "ui" folder, the system's
// FFmpeg libraries), and a release-listing API for the feed's two addons.
//
// The demo launcher release is this build's own program linked a second time with the next patch
// version (quorvel-launcher-next), so a user can accept the update and come back on a launcher
// that is that version through and through. Its archive carries a file list signed with a key
// made at start, whose public half goes into the endpoints file.
//
// Switches (GET, answer in plain text):
//   /demo/switch?primary=down   the primary server answers 503 for every manifest (backup prompt)
//   /demo/switch?primary=up
//   /demo/switch?archive=tampered   the launcher archive's program no longer matches its signed list
//   /demo/switch?archive=signed
//   /demo/switch?launcher=current   the latest launcher is the running one: no update is offered
//   /demo/switch?launcher=next
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "demo_world.h"
#include "pe-writer/pe_writer.h"
#include "support/release_signer.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using testing_support::ZipEntrySpec;

namespace {

constexpr const char* kHermesVersion = "v3.10.0";
// Where the launcher asks for the maker's list of accepted HermesProxy downloads.
const std::string kHermesListPath = "/hermes/accepted.sha256";

struct UpdateDemo {
  std::atomic<bool> primary_down{false};
  std::atomic<bool> tampered{false};
  std::atomic<bool> no_newer_launcher{false};
  std::string base;
  std::string current_version = QUORVEL_VERSION;
  std::string next_version;
  fs::path signed_zip, tampered_zip, hermes_windows_zip, hermes_linux_zip;
  std::vector<std::pair<std::string, fs::path>> downloads;  // URL path -> file
};

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint64_t FileSize(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The launchers this devserver was built with: <build>/src/<name>.
fs::path BuiltProgram(const char* name) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path().parent_path() / "src" / name;
}

std::vector<ZipEntrySpec> UiEntries(const fs::path& repo) {
  std::vector<ZipEntrySpec> entries;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(repo / "ui", ec)) {
    if (!entry.is_regular_file(ec)) continue;
    entries.push_back({"ui/" + entry.path().lexically_relative(repo / "ui").generic_string(), ReadAll(entry.path())});
  }
  return entries;
}

// The five FFmpeg libraries of this machine under their sonames ("libavcodec.so.59").
std::vector<ZipEntrySpec> FfmpegEntries() {
  static const std::regex soname(R"(lib(avutil|swresample|swscale|avcodec|avformat)\.so\.[0-9]+)");
  std::vector<ZipEntrySpec> entries;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (!std::regex_match(name, soname)) continue;
      entries.push_back({name, ReadAll(fs::canonical(entry.path(), ec)), false, true, 0100755});
    }
    if (!entries.empty()) break;
  }
  return entries;
}

// A stand-in proxy built beside this server (tools/stand-ins), if there is one.
fs::path BuiltProxyStandIn() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  for (const auto& entry : fs::directory_iterator(self.parent_path().parent_path() / "stand-ins", ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) &&
        (name.find("proxy") != std::string::npos || name.find("hermes") != std::string::npos)) {
      return entry.path();
    }
  }
  return {};
}

void BuildLauncherRelease(UpdateDemo& demo, DemoWorld& world) {
  const fs::path repo = world.www.parent_path().parent_path().parent_path();
  std::vector<ZipEntrySpec> entries = UiEntries(repo);
  for (ZipEntrySpec& lib : FfmpegEntries()) entries.push_back(std::move(lib));

  const fs::path launcher = BuiltProgram("quorvel-launcher");
  const std::string program = ReadAll(BuiltProgram("quorvel-launcher-next"));
  demo.next_version = QUORVEL_NEXT_VERSION;
  if (program.empty() || demo.next_version.empty()) {
    std::fprintf(stderr, "devserver: no quorvel-launcher-next beside %s; the demo offers no launcher update\n",
                 launcher.c_str());
    demo.next_version = demo.current_version;
  } else {
    entries.push_back({"quorvel-launcher", program, false, true, 0100755});
  }
  // The web view module goes with the program it was built with.
  if (const std::string module = ReadAll(launcher.parent_path() / "quorvel-webview.so"); !module.empty()) {
    entries.push_back({"quorvel-webview.so", module, false, true, 0100755});
  }
  const auto write = [](const fs::path& file, const std::vector<ZipEntrySpec>& archive) {
    if (!testing_support::WriteZip(file, archive))
      std::fprintf(stderr, "devserver: could not write %s\n", file.c_str());
  };
  std::vector<ZipEntrySpec> release = testing_support::SignedRelease(entries, demo.next_version, DemoSigningKey());
  demo.signed_zip = world.state / "QUORVEL-Launcher-Full.zip";
  write(demo.signed_zip, release);
  for (ZipEntrySpec& e : release) {
    if (e.name == "quorvel-launcher") e.data += "# changed after signing\n";
  }
  demo.tampered_zip = world.state / "QUORVEL-Launcher-Full-tampered.zip";
  write(demo.tampered_zip, release);
}

void BuildHermesReleases(UpdateDemo& demo, DemoWorld& world) {
  const std::vector<std::uint8_t> pe = BuildPe(PeImageSpec{3, 10, 0, 0});
  demo.hermes_windows_zip = world.state / "HermesProxy-win-x64.zip";
  (void)testing_support::WriteZip(demo.hermes_windows_zip,
                                  {{"HermesProxy-win-x64/HermesProxy.exe", std::string(pe.begin(), pe.end())},
                                   {"HermesProxy-win-x64/HermesProxy.config", "<configuration/>\n"}});
  if (const fs::path proxy = BuiltProxyStandIn(); !proxy.empty()) {
    demo.hermes_linux_zip = world.state / "HermesProxy-linux-x64.zip";
    (void)testing_support::WriteZip(demo.hermes_linux_zip,
                                    {{"HermesProxy-linux-x64/HermesProxy", ReadAll(proxy), false, false, 0100755},
                                     {"HermesProxy-linux-x64/HermesProxy.config", "<configuration/>\n"}});
  }
}

std::string Asset(const std::string& url, std::uint64_t size) {
  return "{\"browser_download_url\":\"" + url + "\",\"size\":" + std::to_string(size) + "}";
}

void SendFile(httplib::Response& res, const fs::path& file) {
  const std::uint64_t size = FileSize(file);
  if (size == 0) {
    res.status = 404;
    return;
  }
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  res.set_content_provider(
      size, "application/zip", [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::string buffer(std::min<std::size_t>(length, 1 << 16), '\0');
        in->seekg(static_cast<std::streamoff>(offset));
        in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        return in->gcount() > 0 && sink.write(buffer.data(), static_cast<std::size_t>(in->gcount()));
      });
}

void AddAddon(UpdateDemo& demo, DemoWorld& world, const std::string& repo, const std::string& folder,
              const std::string& version, bool as_release_asset) {
  const std::string file = folder + "-" + version + ".zip";
  const fs::path zip = world.state / file;
  const std::string top = as_release_asset ? folder : repo.substr(0, repo.find('/')) + "-" + folder + "-1a2b3c4";
  (void)testing_support::WriteZip(zip, {{top + "/" + folder + ".toc", "## Interface: 11402\n## Title: " + folder +
                                                                          "\n## Version: " + version + "\n"},
                                        {top + "/" + folder + ".lua", "-- " + folder + " " + version + "\n"}});
  const std::string url = demo.base + "/github-dl/" + file;
  demo.downloads.emplace_back("/github-dl/" + file, zip);
  const std::string listing = "{\"tag_name\":\"v" + version + "\",\"assets\":[" +
                              (as_release_asset ? Asset(url, FileSize(zip)) : std::string()) + "],\"zipball_url\":\"" +
                              url + "\"}";
  world.server.Get(
      "/github/repos/" + repo + "/releases/latest",
      [listing](const httplib::Request&, httplib::Response& res) { res.set_content(listing, "application/json"); });
}

}  // namespace

const testing_support::SigningKey& DemoSigningKey() {
  static const testing_support::SigningKey key;
  return key;
}

// Both HermesProxy archives of the demo release, by digest and version.
std::string HermesList(const UpdateDemo& demo) {
  std::vector<testing_support::AcceptedAsset> assets{
      {ReadAll(demo.hermes_windows_zip), kHermesVersion, "HermesProxy-win-x64.zip"}};
  if (!demo.hermes_linux_zip.empty())
    assets.push_back({ReadAll(demo.hermes_linux_zip), kHermesVersion, "HermesProxy-linux-x64.zip"});
  return testing_support::HermesList(assets);
}

void RegisterUpdateServers(DemoWorld& world) {
  static UpdateDemo demo;
  demo.base = world.base;
  world.endpoints << "UpdateSigningPublicKey=" << DemoSigningKey().PublicHex() << "\n";
  BuildLauncherRelease(demo, world);
  BuildHermesReleases(demo, world);
  AddAddon(demo, world, "quorvel/quorvel-addon", "QUORVEL", "1.0.0", true);
  AddAddon(demo, world, "demo-author/questie-lite", "QuestieLite", "2.1.0", false);

  auto& server = world.server;
  server.Get("/demo/switch", [](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("primary")) demo.primary_down = req.get_param_value("primary") == "down";
    if (req.has_param("archive")) demo.tampered = req.get_param_value("archive") == "tampered";
    if (req.has_param("launcher")) demo.no_newer_launcher = req.get_param_value("launcher") == "current";
    res.set_content(std::string("primary=") + (demo.primary_down ? "down" : "up") +
                        " archive=" + (demo.tampered ? "tampered" : "signed") +
                        " launcher=" + (demo.no_newer_launcher ? "current" : "next") + "\n",
                    "text/plain");
  });

  const auto launcher_archive = [] { return demo.tampered ? demo.tampered_zip : demo.signed_zip; };
  const std::string launcher_zip = "/launcher/releases/" + demo.next_version + "/QUORVEL-Launcher-Full.zip";
  // Each server's manifests name that server's own copies of the archives.
  const auto launcher_manifest = [launcher_archive, launcher_zip](const std::string& root, const std::string& tag) {
    return "{\"tag_name\":\"" + tag + "\",\"assets\":[" +
           Asset(demo.base + root + launcher_zip, FileSize(launcher_archive())) + "]}";
  };
  const auto hermes_manifest = [](const std::string& root) {
    std::string assets =
        Asset(demo.base + root + "/hermes/releases/HermesProxy-win-x64.zip", FileSize(demo.hermes_windows_zip));
    if (!demo.hermes_linux_zip.empty()) {
      assets +=
          "," + Asset(demo.base + root + "/hermes/releases/HermesProxy-linux-x64.zip", FileSize(demo.hermes_linux_zip));
    }
    return "{\"tag_name\":\"" + std::string(kHermesVersion) + "\",\"assets\":[" + assets + "]}";
  };

  // The primary server (root "") fails everything while the switch says so; the backup answers.
  for (const std::string root : {"", "/backup"}) {
    const bool primary = root.empty();
    const auto serve = [&server, primary](const std::string& path, std::function<void(httplib::Response&)> answer) {
      server.Get(path, [primary, answer](const httplib::Request&, httplib::Response& res) {
        if (primary && demo.primary_down) {
          res.status = 503;
          return;
        }
        answer(res);
      });
    };
    const auto json = [](std::function<std::string()> body) {
      return [body](httplib::Response& res) { res.set_content(body(), "application/json"); };
    };
    for (const char* file : {"latest.json", "latest-test.json"}) {
      serve(root + "/launcher/" + file, json([=] {
              return launcher_manifest(root, demo.no_newer_launcher ? demo.current_version : demo.next_version);
            }));
    }
    serve(root + "/launcher/" + demo.current_version + "/manifest.json",
          json([=] { return launcher_manifest(root, demo.current_version); }));
    serve(root + "/hermes/latest.json", json([=] { return hermes_manifest(root); }));
    for (const std::string& zip : {launcher_zip, std::string("/launcher/latest/QUORVEL-Launcher-Full.zip")}) {
      serve(root + zip, [launcher_archive](httplib::Response& res) { SendFile(res, launcher_archive()); });
    }
    // The maker's signed word on which HermesProxy downloads are taken, on both servers.
    serve(root + kHermesListPath, [](httplib::Response& res) { res.set_content(HermesList(demo), "text/plain"); });
    serve(root + kHermesListPath + ".sig", [](httplib::Response& res) {
      res.set_content(DemoSigningKey().Sign(HermesList(demo)), "application/octet-stream");
    });
    serve(root + "/hermes/releases/HermesProxy-win-x64.zip",
          [](httplib::Response& res) { SendFile(res, demo.hermes_windows_zip); });
    serve(root + "/hermes/releases/HermesProxy-linux-x64.zip",
          [](httplib::Response& res) { SendFile(res, demo.hermes_linux_zip); });
  }
  for (const auto& [path, file] : demo.downloads) {
    server.Get(path, [file = file](const httplib::Request&, httplib::Response& res) { SendFile(res, file); });
  }
}
