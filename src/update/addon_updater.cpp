/*
 * Updates third-party game addons listed in a server feed. RunThirdPartyAddonUpdates takes the
 * feed, fetching it once when empty, and picks the flavour's list. It parses the entries by
 * matching braces and checks each folder, toc and repository name. It then skips git-managed
 * folders, missing addons that are not required, and addons whose .toc version is not older than
 * the feed's. Before the first install it checks that no game runs. InstallRelease downloads the
 * latest GitHub release, unpacks it into a sibling ".new" folder, checks both the tag and the
 * unpacked .toc against downgrades, and swaps the folder in.
 */
#include "update/addon_updater.h"

#include <fstream>

#include "app/app_state.h"
#include "app/config.h"
#include "app/endpoints.h"
#include "app/ports.h"
#include "app/status.h"
#include "base/log.h"
#include "base/path_checks.h"
#include "feed/server_feed.h"
#include "game/addons_folder.h"
#include "json/json_reader.h"
#include "net/download_progress.h"
#include "net/file_tree.h"
#include "net/http_download.h"
#include "net/http_request.h"
#include "net/release_manifest.h"
#include "net/version.h"
#include "net/zip_extract.h"

namespace fs = std::filesystem;

namespace {

// Only ASCII letters, digits, '-', '_' and '.' pass. A slash or backslash fails.
bool RepositoryChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool RepositoryPart(std::string_view part) {
  // Rejecting "." and ".." keeps either half of owner/name from acting as a path step in the API
  // URL.
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    if (!RepositoryChar(c)) return false;
  }
  return true;
}

std::string FeedFlavourList(const std::string& feed) {
  if (feed.empty()) return {};
  const std::string updates = JsonGetRawValue(feed, "addons_updates");
  if (updates.empty()) return {};
  // ClientType 2 selects "vanilla"; every other value selects "classic".
  return JsonGetRawValue(updates, ConfigSnapshot().ClientType == 2 ? "vanilla" : "classic");
}

// A release tag or .toc line that names a version ("1.2", "v1.2.0"), not "latest" or "beta".
bool NamesVersion(std::string_view text) {
  // Only one leading 'v' or 'V' is removed: "v1.2" passes, while "latest" and "" fail.
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

// True (logged) when `offered` is an older version than the installed `installed`: a player who
// installed a newer build by hand, or a release taken back by its author, keeps what is newer.
bool IsDowngrade(const AddonUpdateEntry& entry, const std::string& installed, const std::string& offered,
                 const char* source) {
  // When either side does not name a version, nothing is compared and the install goes ahead.
  if (!NamesVersion(installed) || !NamesVersion(offered)) return false;
  if (!IsNewerVersion(ParseVersion(installed), ParseVersion(offered))) return false;
  LogLine("RunThirdPartyAddonUpdates: keeping '%s' %s: the %s offers the older %s", entry.name.c_str(),
          installed.c_str(), source, offered.c_str());
  return true;
}

// Installs one addon's release into `dir` unless it is older than `installed` (the .toc's version,
// read even when a reset forces the reinstall); logged when it did not happen.
void InstallRelease(const AddonUpdateEntry& entry, const std::string& repo, const fs::path& dir,
                    const std::string& installed) {
  const std::string listing = HttpGetGitHubJson(Endpoints().GitHubApiBaseUrl + "/repos/" + repo + "/releases/latest");
  if (listing.empty()) return;
  // The tag is checked before any download, so an older release costs only the listing request.
  if (IsDowngrade(entry, installed, JsonGetRawString(listing, "tag_name"), "latest release")) return;
  ReleaseAsset asset = PickPlatformAsset(listing);
  // With no asset for this platform, the release's source archive is used, with no size and no
  // hash given.
  if (asset.url.empty()) asset = ReleaseAsset{JsonGetRawString(listing, "zipball_url"), 0, {}};
  if (asset.url.empty() || !CheckListedAsset(asset, "RunThirdPartyAddonUpdates")) return;

  const std::string label = "Downloading " + entry.name + " addon update...";
  PostStatusText(label);
  PostProgress(0);
  const fs::path zip = DownloadCachePath("addon_" + entry.name + "_update.zip");
  DownloadProgress progress{label, 70};
  if (!HttpDownload(
          asset.url, zip, [&progress](std::uint64_t done, std::uint64_t total) { progress.Report(done, total); },
          asset.size, false, asset.sha256)) {
    LogLine("RunThirdPartyAddonUpdates: download failed for '%s'", entry.name.c_str());
    // The partial download is removed so it does not stay in the cache.
    DeleteTree(zip);
    return;
  }

  PostStatusText("Updating " + entry.name + " addon...");
  // Unpacked beside the installed addon and swapped in whole: a failed or cut extraction leaves
  // the player's working copy as it was.
  const fs::path staged = dir.string() + ".new";
  std::error_code ec;
  // The AddOns folder itself may not exist yet when a required addon is installed for the first
  // time.
  fs::create_directories(dir.parent_path(), ec);
  // A ".new" folder left behind by an earlier cut-off run is cleared, so the extraction starts
  // empty.
  DeleteTree(staged);
  fs::create_directory(staged, ec);
  // Only create_directory's outcome is in ec here, because it overwrites what create_directories
  // left.
  if (ec) {
    LogLine("RunThirdPartyAddonUpdates: failed to create destination directory '%s' (err=%d)", staged.c_str(),
            ec.value());
    DeleteTree(zip);
    return;
  }
  const bool extracted = ExtractZip(zip, staged, true, {});
  DeleteTree(zip);
  if (!extracted) {
    LogLine("RunThirdPartyAddonUpdates: extraction failed for '%s'; the installed copy stays", entry.name.c_str());
  } else if (IsDowngrade(entry, installed, ReadTocFile(staged / entry.toc), "release's .toc")) {
    // A tag need not match what the archive holds: its own .toc has the last word.
  } else if (!ReplaceFolder(dir, staged)) {
    LogLine("RunThirdPartyAddonUpdates: could not put '%s' in place; the installed copy stays", dir.c_str());
  } else {
    // Progress reaches 100 only when the new folder is in place.
    PostProgress(100);
  }
  DeleteTree(staged);
}

}  // namespace

// The name must be one path component below AddOns: "../x" fails on the slash, and control
// characters fail too.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string SafeRepositoryPath(std::string_view repo) {
  std::string path;
  for (std::size_t i = 0; i < repo.size(); ++i) {
    // Example: "owner\/repo" becomes "owner/repo". A trailing backslash is kept and then rejected
    // by RepositoryChar.
    if (repo[i] == '\\' && i + 1 < repo.size()) continue;  // "\/" is a JSON-escaped slash
    path += repo[i];
  }
  // The text is split at the first slash only, so "a/b/c" fails because its second part "b/c"
  // holds a slash.
  const std::size_t slash = path.find('/');
  if (slash == std::string::npos) return {};
  if (!RepositoryPart(std::string_view(path).substr(0, slash)) ||
      !RepositoryPart(std::string_view(path).substr(slash + 1))) {
    return {};
  }
  return path;
}

std::vector<AddonUpdateEntry> ParseAddonUpdateEntries(std::string_view text) {
  std::vector<AddonUpdateEntry> entries;
  // The text must start as an object, with more than the opening brace.
  if (text.size() <= 1 || text[0] != '{') return entries;
  std::size_t pos = 1;
  while (pos < text.size()) {
    const std::size_t open_quote = text.find('"', pos);
    if (open_quote == std::string_view::npos) break;
    const std::size_t close_quote = text.find('"', open_quote + 1);
    // A key at the very end of the text has no value, so parsing stops.
    if (close_quote == std::string_view::npos || close_quote + 1 >= text.size()) break;
    const std::string name(text.substr(open_quote + 1, close_quote - open_quote - 1));
    const std::size_t colon = text.find(':', close_quote + 1);
    if (colon == std::string_view::npos) break;
    const std::size_t brace = text.find('{', colon + 1);
    if (brace == std::string_view::npos) break;
    int depth = 0;
    std::size_t end = brace;
    for (; end < text.size(); ++end) {
      if (text[end] == '{') ++depth;
      if (text[end] == '}' && --depth == 0) break;
    }
    // With no matching brace, the body runs to the end of the text.
    const std::string_view body = text.substr(brace, end < text.size() ? end - brace + 1 : std::string_view::npos);
    pos = end + 1;
    AddonUpdateEntry entry{name, JsonGetRawString(body, "toc"), JsonGetRawString(body, "version"),
                           JsonGetRawString(body, "repo"), JsonGetBool(body, "required", false)};
    // An entry missing toc, version or repo is dropped without a log.
    if (!entry.toc.empty() && !entry.version.empty() && !entry.repo.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::string ReadTocVersion(const std::string& name, const std::string& toc) {
  // Without a client path there is no AddOns folder, and the empty result reads as "version
  // unknown".
  if (ConfigSnapshot().ClientPath.empty()) return {};
  return ReadTocFile(GetAddOnsFolder() / name / toc);
}

std::string ReadTocFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  constexpr std::string_view kPrefix = "## Version:";
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.size() < kPrefix.size() || line.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::size_t start = line.find_first_not_of(" \t", kPrefix.size());
    // Only the first "## Version:" line counts. "## Version:   1.4.2" gives "1.4.2", and the bare
    // prefix gives "".
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

void RunThirdPartyAddonUpdates() {
  if (ConfigSnapshot().ClientPath.empty()) return;
  std::string feed = ServerStatsText();
  // If the feed is still empty after one fetch, the list comes out empty and nothing is updated.
  if (feed.empty()) {
    FetchServerFeed();
    feed = ServerStatsText();
  }
  RunThirdPartyAddonUpdates(feed);
}

void RunThirdPartyAddonUpdates(const std::string& feed) {
  if (ConfigSnapshot().ClientPath.empty()) return;
  const bool force = MarkerExists(kAddonResetMarker);
  if (force) {
    // The marker is removed at once, so the forced reinstall applies to this pass only, even if
    // the pass later stops at the running-game check.
    DeleteMarker(kAddonResetMarker);
    LogLine("RunThirdPartyAddonUpdates: reset pending, forcing re-download of all addons");
  }
  const std::string list = FeedFlavourList(feed);
  if (list.empty() || list == "[]") return;

  bool run_checked = false;
  for (const AddonUpdateEntry& entry : ParseAddonUpdateEntries(list)) {
    const std::string repo = SafeRepositoryPath(entry.repo);
    if (!IsPlainFileName(entry.name) || !IsPlainFileName(entry.toc) || repo.empty()) {
      LogLine(
          "RunThirdPartyAddonUpdates: skipping an entry with an unusable folder, toc or repository name "
          "(name='%s' toc='%s' repo='%s')",
          entry.name.c_str(), entry.toc.c_str(), entry.repo.c_str());
      continue;
    }
    const fs::path dir = GetAddOnsFolder() / entry.name;
    if (PathExists(dir / ".git")) {
      LogLine("RunThirdPartyAddonUpdates: skipping '%s', .git folder detected", entry.name.c_str());
      PostStatusText("Addon update skipped for '" + entry.name +
                     "': the folder is a git repository. Remove the .git folder to re-enable auto-updates.");
      continue;
    }
    const bool missing = !PathExists(dir);
    // A missing required addon is installed with an empty installed version, so neither downgrade
    // check applies.
    if (missing && !entry.required) continue;
    const std::string installed = missing ? std::string() : ReadTocVersion(entry.name, entry.toc);
    std::string local;
    // Under a reset, local stays empty and the version skip never fires. installed is still read,
    // so downgrades are still refused.
    if (!missing && !force) {
      local = installed;
      if (local.empty()) {
        LogLine("RunThirdPartyAddonUpdates: could not read version for '%s' (toc='%s')", entry.name.c_str(),
                entry.toc.c_str());
      }
    }
    LogLine("RunThirdPartyAddonUpdates: '%s' local='%s' required='%s'%s", entry.name.c_str(), local.c_str(),
            entry.version.c_str(), missing ? " [missing,installing]" : "");
    // Example: local 1.2 and feed 1.2 skip the entry. An empty local, whether unreadable or reset,
    // always goes on to install.
    if (!local.empty() && !IsNewerVersion(ParseVersion(entry.version), ParseVersion(local))) continue;
    // The game check runs once, before the first install this pass needs. A running game ends the
    // whole pass, not just this entry.
    if (!run_checked) {
      // Replacing an addon under a running game would corrupt its saved state; try next pass.
      if (State().RunningGames > 0 || ports::Launch().HermesRunning()) return;
      run_checked = true;
    }
    InstallRelease(entry, repo, dir, installed);
  }
}
