#include "game/addons_folder.h"

#include "app/config.h"

namespace fs = std::filesystem;

fs::path GetAddOnsFolder(int client_type, const fs::path& client_path) {
  const fs::path era = client_path / "_classic_era_";
  std::error_code ec;
  if (client_type == 2 && !fs::exists(era, ec)) return client_path / "Interface" / "AddOns";
  return era / "Interface" / "AddOns";
}

fs::path GetAddOnsFolder() {
  const LauncherConfig config = ConfigSnapshot();
  return GetAddOnsFolder(config.ClientType, config.ClientPath);
}
