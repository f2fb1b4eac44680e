/*
 * Page-driven edits of the recent installations list: each maps the page's shown path to the
 * stored one with FindRecentPath, changes the list, then saves the config and republishes state
 * with force.
 */
#include "app/shell/recent_list.h"

#include "app/config.h"
#include "app/ports.h"
#include "base/text.h"
#include "json/json_reader.h"

void DeleteRecentPath(const std::string& shown) {
  const std::string path = FindRecentPath(shown);
  if (path.empty()) return;
  if (RemoveRecentInstall(path)) {
    SaveConfig();
    PostStateToWebView(true);
  }
}

void SetRecentPathTitle(const std::string& json) {
  const std::string title = TruncateUtf16(JsonGetString(json, "title"), 60);
  const std::string shown = JsonGetString(json, "path");
  if (shown.empty()) return;
  const std::string known = FindRecentPath(shown);
  // An unknown shown path is used itself as the stored path and added below.
  const std::string& path = known.empty() ? shown : known;
  {
    ConfigGuard cfg;
    auto find = [&cfg, &path]() -> RecentInstall* {
      for (RecentInstall& r : cfg->Recent)
        if (r.Path == path) return &r;
      return nullptr;
    };
    RecentInstall* entry = find();
    if (!entry) {
      AddRecentInstall(path);
      // Searched again after AddRecentInstall instead of holding a pointer across it; if still not
      // found, the title is dropped.
      entry = find();
    }
    if (entry) entry->Title = title;
  }
  SaveConfig();
  PostStateToWebView(true);
}
