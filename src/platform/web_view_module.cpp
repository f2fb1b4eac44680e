/*
 * Loads the web view module with dlopen and returns a factory that calls the module's entry point.
 * The search runs once per process under call_once. Its outcome, either an entry pointer or a
 * reason, is kept in statics and returned on every later call.
 */
#include "platform/web_view_module.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;

std::vector<fs::path> WebViewModuleCandidates(const fs::path& program) {
  const fs::path folder = program.parent_path();
  return {folder / kWebViewModuleFile, folder.parent_path() / "lib" / "quorvel-launcher" / kWebViewModuleFile};
}

std::optional<WebViewFactory> LoadWebViewModule(std::string* problem) {
  struct Loaded {
    WebViewModuleEntry entry = nullptr;
    std::string problem;
  };
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] {
    for (const fs::path& candidate : WebViewModuleCandidates(ProgramPath())) {
      std::error_code ec;
      // A missing candidate is skipped, but the first one that exists decides the outcome. If it
      // fails to load or lacks the entry, later candidates are not tried.
      if (!fs::exists(candidate, ec)) continue;
      // Never unloaded: the views it makes live until the process ends.
      void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        const char* why = dlerror();
        loaded.problem = why ? why : "the module could not be loaded";
        return;
      }
      loaded.entry = reinterpret_cast<WebViewModuleEntry>(dlsym(module, kWebViewModuleEntry));
      if (!loaded.entry) loaded.problem = candidate.string() + " has no entry point " + kWebViewModuleEntry;
      return;
    }
    loaded.problem = std::string(kWebViewModuleFile) + " was not found beside the program";
  });
  if (!loaded.entry) {
    if (problem) *problem = loaded.problem;
    return std::nullopt;
  }
  // The factory captures only the entry pointer, and each call makes a fresh view.
  return WebViewFactory([entry = loaded.entry] {
    std::unique_ptr<WebView> view;
    entry(&view);
    return view;
  });
}

}  // namespace platform
