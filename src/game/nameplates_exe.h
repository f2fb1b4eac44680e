#pragma once
#include <filesystem>

// WowClassic41yd.exe in `folder` (the "_classic_era_" folder), fetched from the update server as
// "/1.14.2/WowClassic41yd.zip" when it is missing; empty when it could not be had. Launch thread.
[[nodiscard]] std::filesystem::path CheckAndEnsure41ydNameplatesExe(const std::filesystem::path& folder);
