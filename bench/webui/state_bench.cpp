// Figures for the state publisher's hot path. Run: build/<dir>/bench/webui/webui_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/app_state.h"
#include "app/config.h"
#include "game/pe_version.h"
#include "json/json_text.h"
#include "support/pe_fixture.h"
#include "webui/state_publisher.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, then writes in binary mode so line ends reach the file
// unchanged.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A Classic Era installation with everything the state message reads.
fs::path MakeInstallation() {
  // mkdtemp fills in the trailing XXXXXX in place, which is why the template is a mutable string
  // passed through data().
  std::string tmpl = (fs::temp_directory_path() / "quorvel-bench-XXXXXX").string();
  const fs::path root = mkdtemp(tmpl.data());
  const fs::path client = root / "client";
  WritePe(client / "HermesProxy.exe", {3, 9, 1, 0});
  WritePe(client / "_classic_era_" / "WowClassic.exe", {1, 14, 2, 0});
  // A 200-character line comes before the locale setting, and that setting ends in CRLF.
  Write(client / "_classic_era_" / "WTF" / "Config.wtf", std::string(200, '#') + "\nSET textLocale \"deDE\"\r\n");
  Write(client / ".build.info",
        "Branch!STRING:0|Tags!STRING:0\neu|Windows x86_64 EU? enUS speech?:enUS text? deDE text?\n");
  Write(client / "_classic_era_" / "Interface" / "AddOns" / "QUORVEL" / "QUORVEL.toc",
        "## Interface: 11402\n## Title: QUORVEL\n## Version: 2.3.1\n");
  // These configuration changes stay in effect until each benchmark calls ResetConfigForTest after
  // its loop.
  auto config = LockConfig();
  config->ClientType = 1;
  config->InstallPath = client.string();
  config->ClientPath = client.string();
  config->HermesExePath = (client / "HermesProxy.exe").string();
  // Six recent installations are added, and they point at folders that are never created.
  for (int i = 0; i < 6; ++i)
    config->Recent.push_back({(root / ("install" + std::to_string(i))).string(), "Title", 1, 0});
  return root;
}

void BM_BuildStateJson(benchmark::State& state) {
  const fs::path root = MakeInstallation();
  // The status text is set before timing starts, so every measured message carries a non-empty
  // status.
  State().SetStatusText("Downloading client... 41%");
  // Only this loop is timed, and DoNotOptimize keeps the built JSON from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(BuildStateJson());
  fs::remove_all(root);
  ResetConfigForTest();
}
BENCHMARK(BM_BuildStateJson);

void BM_ReadFileVersion(benchmark::State& state) {
  const fs::path root = MakeInstallation();
  const fs::path exe = root / "client" / "HermesProxy.exe";
  for (auto _ : state) benchmark::DoNotOptimize(ReadFileVersion(exe));
  fs::remove_all(root);
  ResetConfigForTest();
}
BENCHMARK(BM_ReadFileVersion);

void BM_ProxyLineMessage(benchmark::State& state) {
  std::string line;
  while (line.size() < 4096) line += "\x1b[32m[INFO]\x1b[0m Realm \"QUORVEL\" C:\\Games\\WoW\n";
  for (auto _ : state) benchmark::DoNotOptimize(JsonText({{"type", "hermesLine"}, {"text", line}}));
  // Bytes processed are iterations times the line length, which lets the report show throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ProxyLineMessage);

}  // namespace
