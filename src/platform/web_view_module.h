#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

// The page's browser (WebKitGTK) lives in its own loadable module, so the launcher starts - and
// can tell the user what to install - on a machine without WebKitGTK. "The web runtime is
// present" means this module loads.
namespace platform {

inline constexpr const char* kWebViewModuleFile = "quorvel-webview.so";
inline constexpr const char* kWebViewModuleEntry = "QuorvelCreateWebView";
// The entry point's type: fills `view` with a new web view.
using WebViewModuleEntry = void (*)(std::unique_ptr<WebView>* view);

// Where the module is looked for: beside the program, then the installed layout's
// <prefix>/lib/quorvel-launcher for a program in <prefix>/bin.
[[nodiscard]] std::vector<std::filesystem::path> WebViewModuleCandidates(const std::filesystem::path& program);

// The first candidate that exists: the module is our own file, so none means a damaged installation
// rather than a missing WebKitGTK.
[[nodiscard]] std::optional<std::filesystem::path> FindWebViewModule(const std::filesystem::path& program);

// Loads the module (once it loaded, it stays; a failure is tried again on the next call); the factory, or nothing with
// `problem` (when given) saying why (the loader's own message names a missing WebKitGTK library).
[[nodiscard]] std::optional<WebViewFactory> LoadWebViewModule(std::string* problem = nullptr);

}  // namespace platform
