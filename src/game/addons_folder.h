#pragma once
#include <filesystem>

// The game's AddOns folder. Classic Era keeps it under "_classic_era_"; a Vanilla client has it
// there only when its files were laid out like Classic Era, else directly in the client root.
[[nodiscard]] std::filesystem::path GetAddOnsFolder(int client_type, const std::filesystem::path& client_path);
// The same for the configured installation (ClientType and ClientPath of the settings).
[[nodiscard]] std::filesystem::path GetAddOnsFolder();
