// The demo world's game client: the archives the install worker downloads, built once from
// generated files (program files with real version blocks, configuration files, a WTF folder and
// enough bulk data that download progress, speed and resume can be watched) and served from disk
// with byte ranges.
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "demo_world.h"
#include "pe-writer/pe_writer.h"
#include "support/file_route.h"

namespace fs = std::filesystem;

namespace {

// Bump when the archives' contents change, so cached copies of an older layout are not reused.
constexpr int kLayoutVersion = 2;
constexpr int kBulkFiles = 200;
constexpr std::size_t kBulkFileSize = 160 * 1024;  // 200 x 160 KB: about 31 MB per archive
constexpr int kSmallFiles = 150;

struct ArchiveFile {
  std::string name;
  std::string data;
  bool store = false;  // bulk data does not compress: storing it keeps the build fast
};

std::string Pe(int major, int minor, int patch, int build) {
  const auto bytes = BuildPe({major, minor, patch, build});
  return std::string(bytes.begin(), bytes.end());
}

// Deterministic noise: the same archive bytes on every machine, and nothing a compressor can shrink.
std::string Noise(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += sizeof x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, std::min(sizeof x, size - i));
  }
  return out;
}

std::string HermesConfig() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<configuration>\r\n  <appSettings>\r\n"
         "    <add key=\"ServerAddress\" value=\"logon.quorvel.com\" />\r\n"
         "    <add key=\"ServerPort\" value=\"3724\" />\r\n"
         "    <add key=\"RestPort\" value=\"8081\" />\r\n"
         "    <add key=\"BNetPort\" value=\"1119\" />\r\n"
         "    <add key=\"RealmPort\" value=\"8084\" />\r\n"
         "    <add key=\"InstancePort\" value=\"8086\" />\r\n"
         "    <add key=\"ServerSpellDelay\" value=\"0\" />\r\n"
         "    <add key=\"ClientSpellDelay\" value=\"0\" />\r\n"
         "  </appSettings>\r\n</configuration>\r\n";
}

std::string BuildInfo() {
  return "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Version!STRING:0|Product!STRING:0|"
         "Tags!STRING:0\r\n"
         "eu|1|0f1e2d3c4b5a69788796a5b4c3d2e1f0|00112233445566778899aabbccddeeff|1.14.2.42597|wow_classic_era|"
         "Windows x86_64 EU? enUS speech?:enUS text?:deDE speech?:deDE text?\r\n";
}

void AddBulk(std::vector<ArchiveFile>& files, const std::string& data_root, std::uint64_t seed) {
  for (int i = 0; i < kBulkFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "data/%02X/%04d.idx", i % 16, i);
    files.push_back({data_root + name, Noise(seed + static_cast<std::uint64_t>(i), kBulkFileSize), true});
  }
}

void AddSmall(std::vector<ArchiveFile>& files, const std::string& folder) {
  for (int i = 0; i < kSmallFiles; ++i) {
    const std::string n = std::to_string(i);
    files.push_back(
        {folder + "Frame" + n + ".lua", "-- generated demo file " + n + "\nlocal value = " + n + "\nreturn value\n"});
  }
}

// The Classic Era client: one top folder, then "client/" with the game under "_classic_era_" and
// HermesProxy and the loader beside it.
std::vector<ArchiveFile> ClassicEraFiles(int build) {
  const std::string c = "WOW-1.14.2/client/";
  const std::string era = c + "_classic_era_/";
  std::vector<ArchiveFile> files = {
      {era + "WowClassic.exe", Pe(1, 14, 2, build)},
      {c + "HermesProxy.exe", Pe(3, 9, 0, 0)},
      {c + "HermesProxy.config", HermesConfig()},
      {c + "Arctium WoW Launcher.exe", Pe(1, 0, 7, 0)},
      {c + ".build.info", BuildInfo()},
      {era + ".build.info", BuildInfo()},
      {era + "WTF/Config.wtf", "SET textLocale \"enUS\"\r\nSET audioLocale \"enUS\"\r\nSET gxWindow \"1\"\r\n"},
  };
  AddSmall(files, era + "Interface/FrameXML/");
  AddBulk(files, era + "Data/", static_cast<std::uint64_t>(build));
  return files;
}

// The Vanilla client keeps everything in its own folder.
std::vector<ArchiveFile> VanillaFiles() {
  const std::string c = "WOW-1.12.1/client/";
  std::vector<ArchiveFile> files = {
      {c + "Wow_tweaked.exe", Pe(1, 12, 1, 5875)},
      {c + "realmlist.wtf", "set realmlist logon.quorvel.com\r\n"},
      {c + "WTF/Config.wtf", "SET locale \"enUS\"\r\nSET gxWindow \"1\"\r\n"},
  };
  AddSmall(files, c + "Interface/FrameXML/");
  AddBulk(files, c + "Data/", 112);
  return files;
}

bool WriteArchive(const fs::path& file, const std::vector<ArchiveFile>& files) {
  int error = 0;
  zip_t* raw = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!raw) return false;
  std::unique_ptr<zip_t, void (*)(zip_t*)> zip(raw, zip_discard);
  for (const ArchiveFile& f : files) {
    zip_source_t* source = zip_source_buffer(zip.get(), f.data.data(), f.data.size(), 0);
    if (!source) return false;
    const zip_int64_t index = zip_file_add(zip.get(), f.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), f.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  // The buffers above must live until the archive is written.
  if (zip_close(zip.get()) != 0) return false;
  (void)zip.release();
  return true;
}

// Archives are kept between runs (beside the program, or in $QUORVEL_DEMO_CACHE): building them
// takes seconds, and the server's start must stay quick.
fs::path CacheFolder() {
  if (const char* env = std::getenv("QUORVEL_DEMO_CACHE"); env && *env) return env;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::temp_directory_path() : program.parent_path()) / "demo-client-cache";
}

// The cached archive, built first when missing. Built under a temporary name and renamed, so an
// interrupted build is never taken for a finished one.
fs::path CachedArchive(const std::string& name, std::vector<ArchiveFile> (*make)()) {
  const fs::path folder = CacheFolder() / ("v" + std::to_string(kLayoutVersion));
  const fs::path file = folder / name;
  std::error_code ec;
  if (fs::is_regular_file(file, ec)) return file;
  fs::create_directories(folder, ec);
  fs::path tmp = file;
  tmp += ".building" + std::to_string(::getpid());  // two servers starting at once build apart
  if (!WriteArchive(tmp, make()) || (fs::rename(tmp, file, ec), ec)) {
    fs::remove(tmp, ec);
    return {};
  }
  return file;
}

// The contents exist only while an archive is built.
std::vector<ArchiveFile> Classic() { return ClassicEraFiles(42597); }
std::vector<ArchiveFile> ClassicNext() { return ClassicEraFiles(42598); }

}  // namespace

void RegisterDemoClient(DemoWorld& world) {
  struct Served {
    const char* url;
    const char* cached_name;
    std::vector<ArchiveFile> (*make)();
  };
  const Served served[] = {
      {"/1.14.2/WOW-1.14.2-new.zip", "WOW-1.14.2-new.zip", Classic},
      {"/1.14.2/WOW-1.14.2-new-new.zip", "WOW-1.14.2-new-new.zip", ClassicNext},
      {"/1.12.1/WOW-1.12.1.zip", "WOW-1.12.1.zip", VanillaFiles},
  };
  for (const Served& s : served) {
    const fs::path cached = CachedArchive(s.cached_name, s.make);
    if (cached.empty()) {
      std::fprintf(stderr, "devserver: could not build %s\n", s.cached_name);
      continue;
    }
    // The run's own entry in its state folder: a hard link where the file system allows it, else a
    // symbolic link (copying tens of megabytes at every start would slow it down).
    const fs::path local = world.state / "client" / fs::path(s.url).relative_path();
    std::error_code ec;
    fs::create_directories(local.parent_path(), ec);
    fs::create_hard_link(cached, local, ec);
    if (ec) {
      ec.clear();
      fs::create_symlink(fs::absolute(cached), local, ec);
    }
    testing_support::ServeFileFromDisk(world.server, s.url, ec ? cached : local);
  }
}
