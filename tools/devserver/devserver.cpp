// The demo world's server: HTTPS on 127.0.0.1 with a certificate authority made at start, serving
// the files under its www folder (the website feed today). It writes an endpoints file that
// points the launcher at it and prints that file's path once it accepts connections.
//
//   quorvel-devserver <www folder> <state folder>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo_world.h"
#include "support/test_certificates.h"

namespace fs = std::filesystem;

namespace {

std::string ContentType(const fs::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".json") return "application/json";
  if (ext == ".zip") return "application/zip";
  if (ext == ".html") return "text/html; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <www folder> <state folder>\n", argv[0]);
    return 2;
  }
  const fs::path www = fs::canonical(argv[1]);
  const fs::path state = argv[2];
  fs::create_directories(state);
  const auto certs = testing_support::MakeTestCertificates(state);
  if (!certs) {
    std::fprintf(stderr, "devserver: could not make certificates in %s\n", state.c_str());
    return 1;
  }
  httplib::SSLServer server(certs->cert_file.c_str(), certs->key_file.c_str());
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "devserver: could not listen on 127.0.0.1\n");
    return 1;
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  const fs::path endpoints = state / "endpoints.ini";
  {
    std::ofstream out(endpoints);
    out << "[Endpoints]\n"
        << "ClientServerBaseUrl=" << base << "\n"
        << "BackupServerBaseUrl=" << base << "/backup\n"
        << "LauncherDownloadBaseUrl=" << base << "\n"
        << "WebsiteBaseUrl=" << base << "\n"
        << "FeedBaseUrl=" << base << "/json/\n"
        << "GitHubApiBaseUrl=" << base << "/github\n"
        << "CaFile=" << certs->ca_file.string() << "\n";
    DemoWorld world{server, base, www, state, out};
    // Parts of the demo world register their routes here, before the catch-all file route.
    (void)world;
    RegisterDemoClient(world);
    RegisterGoogleStandIns(world);
    RegisterUpdateServers(world);
    RegisterLaunchDemo(world);
  }
  // Everything else: the files under the www folder; the website's pages go without ".html"
  // ("Create Death Appeal" opens /appeal).
  server.Get(R"(/(.+))", [&www](const httplib::Request& req, httplib::Response& res) {
    std::error_code ec;
    fs::path file = fs::weakly_canonical(www / req.matches[1].str(), ec);
    if (!ec && !file.has_extension() && fs::is_regular_file(file.string() + ".html")) file += ".html";
    // Only files inside the www folder are served.
    const auto rel = file.lexically_relative(www).string();
    if (ec || rel.empty() || rel.rfind("..", 0) == 0 || !fs::is_regular_file(file)) {
      res.status = 404;
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(body, ContentType(file));
  });
  std::printf("%s\n", endpoints.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
