#pragma once
#include <cstdint>
#include <filesystem>

struct LauncherConfig;

// The game cache acknowledgement. The server feed carries a stamp ("launcher_cache_clear") for
// the last change of game data that makes the client's local cache stale; each recent-list entry
// remembers the stamp it has dealt with. The launcher never deletes the cache itself: it asks the
// player to empty the folder and acknowledges the stamp only at a later launch that finds it empty.

// Where the configured installation keeps its cache: WDB beside Wow_tweaked.exe for Vanilla,
// _classic_era_/Cache for Classic Era.
[[nodiscard]] std::filesystem::path GameCacheFolder(const LauncherConfig& config);

// Called by the play command on the main thread before a launch, with the feed's stamp
// (CacheClearStamp(); 0 when none arrived). True when the launch must stop: the player chose to
// open the cache folder, or must close running games first. Answering No starts the game and asks
// again next time.
[[nodiscard]] bool CheckGameCache(std::int64_t cache_clear_stamp);
