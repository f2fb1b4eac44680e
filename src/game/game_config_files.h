#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hermes_config.h"  // ReadHermesConfigInt: the proxy's integer settings

// The game's and HermesProxy's configuration files as the launcher edits them. Every edit reads
// the whole file, changes only the lines or the value it owns, and writes the result through a
// temporary file and a rename, so a crash never leaves half a file. Line endings of the lines
// that stay (and of the lines replaced) are kept as they were. No function reports errors: a
// missing file, folder or key leaves things as they are.
//
// `client_root` is the folder that holds "_classic_era_" (ClientPath).

// Config.wtf, one line rule: a line whose first character that is not blank, tab, CR or LF starts
// `prefix` (compared without case) is replaced by `line` (plus the old line's ending) or, with
// `drop`, left out; unless dropped, a rule no line matched appends `line` at the end.
struct ConfigLineRule {
  std::string prefix;  // e.g. "SET portal " (the trailing blank is part of it)
  std::string line;    // e.g. "SET portal \"127.0.0.1\""
  bool drop = false;
};
[[nodiscard]] std::string RewriteConfigLines(std::string_view text, const std::vector<ConfigLineRule>& rules);

// Rewrites the textLocale and audioLocale lines of an existing Config.wtf (a missing file is not
// created). A locale that is not a plain word of ASCII letters and digits changes nothing.
void SetConfigLocale(const std::filesystem::path& client_root, std::string_view locale);
// The same for the configured Classic Era installation (ClientType 1 with ClientPath set).
void SetConfigLocale(std::string_view locale);

// Before a Classic Era launch: points the client at the local proxy ("SET portal"), sets or drops
// the 41-yard nameplate line, and writes the locale lines. The locale is the one Config.wtf names
// already, else `locale` (the GameLocale setting); with neither the locale lines stay as they are.
// Creates Config.wtf when only the file (not its WTF folder) is missing.
void PrepareConfigWtf(const std::filesystem::path& client_root, std::string_view locale, bool use41yd);

// Saves the realm choice (launcher.ini, key RealmIndex) and points the configured installation at
// its logon host: HermesProxy.config's ServerAddress for Classic Era, realmlist.wtf for Vanilla.
// Realm 1 is the test realm; every other index is the live realm.
void ApplyRealm(int realm_index);

// HermesProxy.config text with the value of its first key="ServerAddress" entry replaced by
// `host`; nothing when the text has no such entry with a value.
[[nodiscard]] std::optional<std::string> WithServerAddress(std::string_view config_text, std::string_view host);

// Clears the write bits of .build.info, _classic_era_/.build.info and _classic_era_/WowClassic.exe
// (each when present), which keeps the game's own updater from touching the installation.
void MarkBuildFilesReadOnly(const std::filesystem::path& client_root);

// Where the launcher finds Config.wtf.
[[nodiscard]] std::filesystem::path ConfigWtfPath(const std::filesystem::path& client_root);
