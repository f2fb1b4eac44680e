/*
 * Decides before a launch whether the game cache needs attention. The feed's stamp is compared
 * with the stamp acknowledged by the recent-list entry that matches the install path. An empty or
 * missing cache folder acknowledges the stamp in the settings and saves them. A cache with files
 * in it leads to message boxes that may open the folder in the shell.
 */
#include "game/cache_ack.h"

#include "app/app_state.h"
#include "app/client_layout.h"
#include "app/config.h"
#include "base/log.h"
#include "app/message_box.h"
#include "base/text.h"
#include "platform/platform.h"
#include "platform/shell_open.h"

namespace fs = std::filesystem;

namespace {

bool FolderEmptyOrMissing(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed counts as empty, so its stamp is acknowledged.
  return ec || it == fs::directory_iterator();
}

}  // namespace

fs::path GameCacheFolder(const LauncherConfig& c) { return ClientLayout::For(c).Cache(); }

bool CheckGameCache(std::int64_t stamp) {
  if (stamp <= 0) return false;
  const LauncherConfig c = ConfigSnapshot();
  std::int64_t ack = 0;
  for (const RecentInstall& r : c.Recent) {
    if (EqualsNoCase(r.Path, c.InstallPath)) {
      ack = r.CacheAck;
      break;
    }
  }
  // Without a matching entry, ack stays 0, so any positive stamp goes on.
  if (ack >= stamp || c.ClientPath.empty()) return false;

  const fs::path cache = GameCacheFolder(c);
  if (FolderEmptyOrMissing(cache)) {
    {
      ConfigGuard cfg;
      // The entry is added first so there is one to mark; the guard's scope ends before
      // SaveConfig.
      AddRecentInstall(cfg->InstallPath);
      for (RecentInstall& r : cfg->Recent) {
        if (EqualsNoCase(r.Path, cfg->InstallPath)) r.CacheAck = stamp;
      }
    }
    SaveConfig();
    LogLine("CheckGameCache: cache folder is clear, stamp %lld acknowledged", static_cast<long long>(stamp));
    return false;
  }

  const int answer = ShowBox("Game Cache Out Of Date",
                             "QUORVEL has updated game data and your local cache is now out of date.\r\n\r\n"
                             "Leaving it can cause display glitches or errors. To clear it: open the cache folder, "
                             "delete everything inside it, then start the game again.\r\n\r\n"
                             "Open the cache folder now?\r\n"
                             "(Choose No to ignore and start the game anyway - not recommended.)",
                             platform::Buttons::YesNo, platform::Icon::Warning);
  if (answer != platform::IdYes) return false;
  // Fewer than one running game means none, so the folder is opened.
  if (State().RunningGames < 1) {
    ShowBox("Close All Games Before Deleting",
            "Make sure ALL game clients are closed before deleting the cache files \r\n\r\n"
            "The cache folder will now open.\r\nDelete everything inside it, then start the game again.",
            platform::Buttons::Ok, platform::Icon::Information);
    platform::OpenInShell(cache.string());
  } else {
    ShowBox("Close All Games First",
            "One or more game clients are still running.\r\n\r\n"
            "Close ALL game clients first (the cache files are locked while a game is open), then start the game "
            "again to open the cache folder.",
            platform::Buttons::Ok, platform::Icon::Warning);
  }
  // True both after opening the folder and when games must be closed first.
  return true;
}
