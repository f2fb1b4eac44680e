#pragma once
#include <filesystem>

// The game's AddOns folder (see ClientLayout).
[[nodiscard]] std::filesystem::path GetAddOnsFolder(int client_type, const std::filesystem::path& client_path);
// The same for the configured installation (ClientType and ClientPath of the settings).
[[nodiscard]] std::filesystem::path GetAddOnsFolder();
