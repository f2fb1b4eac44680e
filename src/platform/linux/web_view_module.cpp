/*
 * Finds the web view module beside the program or in a sibling lib/quorvel-launcher folder, and
 * loads it with dlopen. Its entry point becomes a WebViewFactory. The loaded entry and the last
 * problem are cached for all callers under one mutex.
 */
#include "platform/web_view_module.h"

#include <dlfcn.h>

#include <mutex>

#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;

std::vector<fs::path> WebViewModuleCandidates(const fs::path& program) {
  const fs::path folder = program.parent_path();
  // For a program at /usr/bin/launcher the candidates are /usr/bin/<module>, then
  // /usr/lib/quorvel-launcher/<module>.
  return {folder / kWebViewModuleFile, folder.parent_path() / "lib" / "quorvel-launcher" / kWebViewModuleFile};
}

std::optional<fs::path> FindWebViewModule(const fs::path& program) {
  for (const fs::path& candidate : WebViewModuleCandidates(program)) {
    std::error_code ec;
    // The first existing candidate wins; an error while checking one counts as absent.
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::optional<WebViewFactory> LoadWebViewModule(std::string* problem) {
  struct Loaded {
    WebViewModuleEntry entry = nullptr;
    std::string problem;
  };
  static std::mutex lock;
  static Loaded loaded;
  std::lock_guard guard(lock);
  // A failure is tried again on the next call: the runtime may have been installed meanwhile.
  if (!loaded.entry) {
    loaded.problem.clear();
    if (const auto candidate = FindWebViewModule(ProgramPath())) {
      // Never unloaded: the views it makes live until the process ends.
      if (void* module = dlopen(candidate->c_str(), RTLD_NOW | RTLD_LOCAL)) {
        loaded.entry = reinterpret_cast<WebViewModuleEntry>(dlsym(module, kWebViewModuleEntry));
        if (!loaded.entry) loaded.problem = candidate->string() + " has no entry point " + kWebViewModuleEntry;
      } else {
        const char* why = dlerror();
        loaded.problem = why ? why : "the module could not be loaded";
      }
    } else {
      loaded.problem = std::string(kWebViewModuleFile) + " was not found beside the program";
    }
  }
  if (!loaded.entry) {
    if (problem) *problem = loaded.problem;
    return std::nullopt;
  }
  return WebViewFactory([entry = loaded.entry] {
    std::unique_ptr<WebView> view;
    // The entry receives the pointer to fill, and the factory returns whatever it holds
    // afterwards.
    entry(&view);
    return view;
  });
}

}  // namespace platform
