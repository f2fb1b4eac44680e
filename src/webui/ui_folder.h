#pragma once
#include <filesystem>

// The folder the page is served from: the development folder (the program's folder + "/../ui")
// when it exists, unless a settings reset asked for the installed copy at this start; else the
// installed folder (data folder + "/ui"); and when that is missing too, the development folder
// again if it exists.
[[nodiscard]] std::filesystem::path ResolveUiFolder(const std::filesystem::path& program_path,
                                                    const std::filesystem::path& data_folder, bool ui_reset_pending);
