/*
 * Works out the folder that holds a client's game files. For Classic Era it is always
 * "<root>/_classic_era_". For a Vanilla client it is the known program's folder, or failing that
 * whatever the disk shows. The config overload only forwards the three settings.
 */
#include "app/client_layout.h"

#include "app/config.h"
#include "base/path_checks.h"

namespace fs = std::filesystem;

ClientLayout ClientLayout::For(const fs::path& root, int client_type, const fs::path& vanilla_program) {
  ClientLayout layout;
  layout.root = root;
  // Only type 2 counts as Vanilla, so types 0 and 1 both get the Classic Era folder.
  layout.vanilla = client_type == 2;
  const fs::path era = root / "_classic_era_";
  if (!layout.vanilla) {
    layout.game = era;
  } else if (!vanilla_program.empty() && vanilla_program.has_parent_path()) {
    layout.game = vanilla_program.parent_path();
  } else if (PathExists(era / "Wow_tweaked.exe")) {
    layout.game = era;
  } else if (PathExists(root / "Wow_tweaked.exe")) {
    layout.game = root;  // even when a "_classic_era_" folder exists beside it: the game never reads that
  } else {
    // Example: with root "/g" and no Wow_tweaked.exe anywhere, the result is "/g/_classic_era_"
    // when that folder exists, else "/g".
    layout.game = IsFolder(era) ? era : root;
  }
  return layout;
}

ClientLayout ClientLayout::For(const LauncherConfig& config) {
  return For(config.ClientPath, config.ClientType, config.WowTweakedExePath);
}
