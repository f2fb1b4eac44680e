#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

namespace platform::webkit {

// Serves the UI folder under `scheme`://`host`/: any other host, any path outside the folder
// (".." segments, links pointing out) and missing files get a 404.
void RegisterUiScheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                      const std::filesystem::path& ui_folder);

}  // namespace platform::webkit
