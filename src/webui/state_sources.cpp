/*
 * Reads the version texts and the launch program name that the state message shows, from a
 * program's version block, the addon's .toc file and the config. The readers give an empty string
 * when their file is missing or unreadable, so the page gets "" instead of an error.
 */
#include "webui/state_sources.h"

#include <fstream>
#include <iterator>

#include "base/text.h"
#include "game/addons_folder.h"
#include "game/game_locale.h"
#include "game/pe_version.h"
#include "game/proxy_version.h"

namespace fs = std::filesystem;

std::string ProgramVersionText(const fs::path& program) {
  std::error_code ec;
  // The error_code overload keeps exists from throwing; an error counts as missing.
  if (program.empty() || !fs::exists(program, ec)) return {};
  auto version = ReadFileVersion(program);
  // A major version of 0 counts as no version.
  if (!version || version->major == 0) return {};
  return Format("v%d.%d.%d", version->major, version->minor, version->patch);
}

std::string HermesVersionText(const LauncherConfig& config) { return HermesLocalVersion(config); }

std::string TocVersion(std::string_view toc) {
  constexpr std::string_view kMarker = "## Version:";
  // The first line that starts exactly with the marker wins; for example "## Version: 1.4.2\r\n"
  // gives "v1.4.2", while "## Version: v2.0" stays "v2.0".
  while (!toc.empty()) {
    const std::size_t eol = toc.find('\n');
    std::string_view line = toc.substr(0, eol);
    // The last line may lack a newline: substr takes the rest and the loop then ends.
    toc = eol == std::string_view::npos ? std::string_view() : toc.substr(eol + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    if (line.substr(0, kMarker.size()) != kMarker) continue;
    line.remove_prefix(kMarker.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::string version = WidenBytes(line);
    if (!version.empty() && version.front() != 'v') version.insert(version.begin(), 'v');
    return version;
  }
  return {};
}

std::string AddonVersionText(const LauncherConfig& config) {
  if (config.ClientPath.empty()) return {};
  // Read as binary, so CR bytes remain; TocVersion strips them from each line.
  std::ifstream in(GetAddOnsFolder(config.ClientType, config.ClientPath) / "QUORVEL" / "QUORVEL.toc", std::ios::binary);
  if (!in) return {};
  return TocVersion(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::string LaunchExeName(const LauncherConfig& config) {
  std::string program;
  if (!config.CustomLaunchExe.empty()) {
    program = config.CustomLaunchExe;
  } else if (config.ClientType == 1) {
    program = config.Use41ydNameplates ? "WowClassic41yd.exe" : config.ArctiumExePath;
  } else {
    program = config.WowTweakedExePath;
  }
  // Paths saved on Windows may still use backslashes.
  const std::size_t cut = program.find_last_of("/\\");
  // For example "C:\Games\Wow.exe" gives "Wow.exe".
  return cut == std::string::npos ? program : program.substr(cut + 1);
}

std::string ClientVersionText(int client_type) {
  if (client_type == 1) return "v1.14.2";
  if (client_type == 2) return "v1.12.1";
  return {};
}
