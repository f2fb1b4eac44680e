#include "game/file_search.h"

#include <system_error>

#include "base/path_checks.h"

namespace fs = std::filesystem;

fs::path FindFileBelow(const fs::path& folder, const fs::path& name, int depth) {
  // An empty folder would make folder/name a path relative to wherever the process happens to
  // run; there is nothing sensible to find there.
  if (folder.empty()) return {};
  fs::path candidate = folder / name;
  if (PathExists(candidate)) return candidate;
  if (depth <= 0) return {};

  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A listing that fails part-way ends the search of this folder, as if the rest were not there.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    fs::path found = FindFileBelow(it->path(), name, depth - 1);
    if (!found.empty()) return found;
  }
  return {};
}

fs::path FindFileNear(const fs::path& folder, const fs::path& name) {
  fs::path found = FindFileBelow(folder, name, 2);
  if (!found.empty() || !folder.has_parent_path()) return found;
  return FindFileBelow(folder.parent_path(), name, 1);
}
