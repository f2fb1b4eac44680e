// The game launch in the demo world: the runner that maps the demo's Windows program files to
// their native stand-ins, and the 41-yard client archive (with its detached signature).
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "demo_world.h"
#include "pe-writer/pe_writer.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

void RegisterLaunchDemo(DemoWorld& world) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  const fs::path runner = self.parent_path().parent_path() / "stand-ins" / "quorvel-demo-runner";
  if (!fs::exists(runner, ec))
    std::fprintf(stderr, "devserver: %s is not built; Play will ask for Wine\n", runner.c_str());
  // Quoted for the launcher's shell-style split (the build folder may hold blanks).
  world.endpoints << "Runner='" << runner.string() << "'\n";

  const fs::path exe = world.state / "41yd" / "WowClassic41yd.exe";
  const fs::path zip = world.state / "41yd" / "WowClassic41yd.zip";
  if (!WritePe(exe, {1, 14, 2, 42597}) || !testing_support::WriteZip(zip, {{"WowClassic41yd.exe", ReadBytes(exe)}})) {
    std::fprintf(stderr, "devserver: could not build WowClassic41yd.zip\n");
    return;
  }
  auto archive = std::make_shared<std::string>(ReadBytes(zip));
  const std::string signature = DemoSigningKey().Sign(*archive);
  world.server.Get("/1.14.2/WowClassic41yd.zip", [archive](const httplib::Request&, httplib::Response& res) {
    res.set_content(*archive, "application/zip");
  });
  world.server.Get("/1.14.2/WowClassic41yd.zip.sig", [signature](const httplib::Request&, httplib::Response& res) {
    res.set_content(signature, "application/octet-stream");
  });
}
