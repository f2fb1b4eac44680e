/*
 * Chooses the page's folder between the development ui folder beside the program and the installed
 * copy in the data folder.
 */
#include "webui/ui_folder.h"

#include "base/path_checks.h"

namespace fs = std::filesystem;

fs::path ResolveUiFolder(const fs::path& program_path, const fs::path& data_folder, bool ui_reset_pending) {
  const fs::path dev = (fs::absolute(program_path).parent_path() / ".." / "ui").lexically_normal();
  const fs::path installed = data_folder / "ui";
  const bool dev_exists = IsFolder(dev);
  fs::path chosen = (!ui_reset_pending && dev_exists) ? dev : installed;
  // Even with a reset pending, a missing installed copy falls back to an existing development
  // folder.
  if (!IsFolder(chosen) && dev_exists) chosen = dev;
  return chosen;
}
