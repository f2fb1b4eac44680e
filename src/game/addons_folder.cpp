/*
 * Both overloads ask ClientLayout for the AddOns folder: one for a given client, one for the
 * current settings.
 */
#include "game/addons_folder.h"

#include "app/client_layout.h"
#include "app/config.h"

namespace fs = std::filesystem;

fs::path GetAddOnsFolder(int client_type, const fs::path& client_path) {
  return ClientLayout::For(client_path, client_type).AddOns();
}

fs::path GetAddOnsFolder() { return ClientLayout::For(ConfigSnapshot()).AddOns(); }
