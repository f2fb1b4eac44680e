/*
 * Edits the game's text settings files. RewriteConfigLines does the line work: each rule replaces
 * or drops the lines that start with its prefix, and is appended when no line had it.
 * SetConfigLocale and PrepareConfigWtf build rules for Config.wtf. ApplyRealm saves the realm
 * index, then rewrites either HermesProxy.config's ServerAddress or realmlist.wtf, by client type.
 * Rewrites go through WriteFileAtomic with the old permissions plus the owner's write bit.
 */
#include "game/game_config_files.h"

#include <sys/stat.h>

#include "base/atomic_file.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/ini_file.h"
#include "base/log.h"
#include "base/text.h"
#include "game/game_locale.h"

namespace fs = std::filesystem;

namespace {

// Each prefix ends with a space, so a longer key such as SET portalX is not matched; matching
// ignores case and leading white space.
constexpr const char* kPortalPrefix = "SET portal ";
constexpr const char* kNameplatePrefix = "SET nameplateMaxDistance ";
constexpr const char* kTextLocalePrefix = "SET textLocale ";
constexpr const char* kAudioLocalePrefix = "SET audioLocale ";

// Locales come from the page and from Config.wtf itself. They become part of a line we write, so
// only a plain word passes: a quote or a line break must never add settings to the file.
bool IsPlainLocale(std::string_view locale) {
  if (locale.empty() || locale.size() > 16) return false;
  for (char c : locale) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

void AddLocaleRules(std::vector<ConfigLineRule>& rules, std::string_view locale) {
  // Locale enUS gives the line SET textLocale "enUS", and likewise for audioLocale.
  const std::string quoted = "\"" + std::string(locale) + "\"";
  rules.push_back({kTextLocalePrefix, kTextLocalePrefix + quoted});
  rules.push_back({kAudioLocalePrefix, kAudioLocalePrefix + quoted});
}

// The rewritten file keeps the old file's permissions with the owner's write bit added: a
// read-only Config.wtf (set by the game or by an earlier launcher) must not block the edit.
mode_t RewriteMode(const fs::path& file) {
  struct stat st {};
  // A file that cannot be stat'ed, for example one that does not exist yet, gets 0644.
  if (::stat(file.c_str(), &st) != 0) return 0644;
  // 07777 keeps the permission and set-id bits and drops the file-type bits; a 0444 file is
  // rewritten as 0644.
  return (st.st_mode & 07777) | S_IWUSR;
}

void Rewrite(const fs::path& file, const std::string& text, const char* who) {
  if (!WriteFileAtomic(file, text, RewriteMode(file))) LogLine("%s: could not write '%s'", who, file.c_str());
}

std::string LogonHost(int realm_index) {
  // Realm 1 gets the test host; every other index gets the live host.
  return realm_index == 1 ? Endpoints().TestLogonHost : Endpoints().LiveLogonHost;
}

}  // namespace

fs::path ConfigWtfPath(const fs::path& client_root) { return client_root / "_classic_era_" / "WTF" / "Config.wtf"; }

std::string RewriteConfigLines(std::string_view text, const std::vector<ConfigLineRule>& rules) {
  std::vector<bool> seen(rules.size(), false);
  std::string out;
  out.reserve(text.size() + 128);
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    // A last line without a newline is taken whole; blank lines match no rule and are copied.
    const std::string_view line = lf == std::string_view::npos ? text : text.substr(0, lf + 1);
    text.remove_prefix(line.size());
    const std::size_t start = line.find_first_not_of(" \t\r\n");
    const ConfigLineRule* match = nullptr;
    if (start != std::string_view::npos) {
      const std::string_view body = line.substr(start);
      for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string& prefix = rules[i].prefix;
        // The first matching rule wins. Every matching line is replaced, so a key written twice
        // stays twice, both with the new value.
        if (body.size() >= prefix.size() && EqualsNoCase(body.substr(0, prefix.size()), prefix)) {
          match = &rules[i];
          seen[i] = true;
          break;
        }
      }
    }
    if (!match) {
      out += line;
      continue;
    }
    if (match->drop) continue;
    std::string_view ending;
    // Each replaced line keeps its own ending; a last line without one gets none.
    if (line.ends_with("\r\n")) {
      ending = "\r\n";
    } else if (line.ends_with('\n')) {
      ending = "\n";
    }
    out += match->line;
    out += ending;
  }
  // Rules that matched no line are appended with CRLF. Text SET a "1" with no newline and an
  // unmatched portal rule ends as SET a "1", CRLF, then the portal line and CRLF.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (seen[i] || rules[i].drop) continue;
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += rules[i].line + "\r\n";
  }
  return out;
}

void SetConfigLocale(const fs::path& client_root, std::string_view locale) {
  if (locale.empty()) return;
  if (!IsPlainLocale(locale)) {
    LogLine("SetConfigLocale: ignored a locale that is not a plain word");
    return;
  }
  const fs::path file = ConfigWtfPath(client_root);
  const auto text = ReadWholeFile(file);
  if (!text) return;  // no Config.wtf yet: the game writes its own on first start
  std::vector<ConfigLineRule> rules;
  AddLocaleRules(rules, locale);
  Rewrite(file, RewriteConfigLines(*text, rules), "SetConfigLocale");
}

void SetConfigLocale(std::string_view locale) {
  const LauncherConfig c = ConfigSnapshot();
  // Only client type 1 with a client path set is handled.
  if (c.ClientType != 1 || c.ClientPath.empty()) return;
  SetConfigLocale(c.ClientPath, locale);
}

void PrepareConfigWtf(const fs::path& client_root, std::string_view locale, bool use41yd) {
  // A locale already in Config.wtf wins over the one passed in.
  std::string chosen = ReadConfigLocale(client_root);
  if (chosen.empty()) chosen = std::string(locale);
  const fs::path file = ConfigWtfPath(client_root);
  std::error_code ec;
  std::string text;
  // With no file, text stays empty and every non-drop rule is appended, making a new file.
  if (fs::exists(file, ec)) {
    auto read = ReadWholeFile(file);
    if (!read) {
      LogLine("PrepareConfigWtf: could not read '%s'; left as it is", file.c_str());
      return;
    }
    text = std::move(*read);
  }
  std::vector<ConfigLineRule> rules;
  rules.push_back({kPortalPrefix, std::string(kPortalPrefix) + "\"127.0.0.1\""});
  // When use41yd is off, this rule drops every nameplate line instead of setting it.
  rules.push_back({kNameplatePrefix, std::string(kNameplatePrefix) + "\"41\"", !use41yd});
  // A locale that is not plain only loses the locale lines; the portal and nameplate rules are
  // still applied.
  if (IsPlainLocale(chosen)) AddLocaleRules(rules, chosen);
  // A missing WTF folder makes the write fail quietly: the game has not been started yet and
  // will create it with its own defaults.
  if (!fs::is_directory(file.parent_path(), ec)) return;
  Rewrite(file, RewriteConfigLines(text, rules), "PrepareConfigWtf");
}

std::optional<std::string> WithServerAddress(std::string_view text, std::string_view host) {
  // 19 is the length of key="ServerAddress", so shorter text cannot hold it.
  if (text.size() < 19) return std::nullopt;
  const std::size_t key = text.find("key=\"ServerAddress\"");
  if (key == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kValue = "value=\"";
  const std::size_t value = text.find(kValue, key);
  if (value == std::string_view::npos) return std::nullopt;
  const std::size_t start = value + kValue.size();
  const std::size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  // Only the first value after the key changes: value="old" becomes value="<host>", and everything
  // else is kept byte for byte.
  std::string out(text.substr(0, start));
  out += host;
  out += text.substr(end);
  return out;
}

void ApplyRealm(int realm_index) {
  LauncherConfig c;
  {
    ConfigGuard cfg;
    cfg->RealmIndex = realm_index;
    // The in-memory config is changed and copied under the guard; the INI file is saved
    // separately.
    c = *cfg;
  }
  // A failed save is only logged; the client's address file is still rewritten.
  if (!UpdateIni(ConfigPath(),
                 [realm_index](IniFile& ini) { ini.Set("Launcher", "RealmIndex", std::to_string(realm_index)); })) {
    LogLine("ApplyRealm: could not save RealmIndex");
  }
  const std::string host = LogonHost(realm_index);
  if (c.ClientType == 1 && !c.HermesExePath.empty()) {
    const fs::path folder = fs::path(c.HermesExePath).parent_path();
    if (folder.empty()) return;
    const fs::path file = folder / "HermesProxy.config";
    const auto text = ReadWholeFile(file);
    if (!text) return;
    if (auto changed = WithServerAddress(*text, host)) Rewrite(file, *changed, "ApplyRealm");
  } else if (c.ClientType == 2 && !c.WowTweakedExePath.empty()) {
    const fs::path folder = fs::path(c.WowTweakedExePath).parent_path();
    if (folder.empty()) return;
    // realmlist.wtf is replaced whole by this one line.
    Rewrite(folder / "realmlist.wtf", "set realmlist " + host + "\r\n", "ApplyRealm");
  }
}

void MarkBuildFilesReadOnly(const fs::path& client_root) {
  const fs::path era = client_root / "_classic_era_";
  for (const fs::path& file : {client_root / ".build.info", era / ".build.info", era / "WowClassic.exe"}) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    // 07555 clears every write bit and keeps the rest: 0644 becomes 0444. Missing files were
    // skipped above.
    if (::chmod(file.c_str(), st.st_mode & 07555) != 0)
      LogLine("MarkBuildFilesReadOnly: chmod failed for '%s'", file.c_str());
  }
}
