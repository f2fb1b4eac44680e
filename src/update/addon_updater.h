#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The addons the server's feed asks players to have ("addons_updates"), installed or updated from
// each addon's latest release on the release-listing API.

struct AddonUpdateEntry {
  std::string name;     // folder name in the AddOns folder
  std::string toc;      // .toc file inside that folder
  std::string version;  // minimum version
  std::string repo;     // "owner/name", JSON escapes as written
  bool required = false;
};

// The entries of one flavour object ({"Foo":{...},...}); entries without toc, version or repo are
// dropped.
[[nodiscard]] std::vector<AddonUpdateEntry> ParseAddonUpdateEntries(std::string_view text);

// The version after "## Version:" in the addon's .toc file; empty when there is none.
[[nodiscard]] std::string ReadTocVersion(const std::string& name, const std::string& toc);
// The same for a .toc file anywhere (an unpacked release).
[[nodiscard]] std::string ReadTocFile(const std::filesystem::path& file);

// One plain folder or file name: not empty, no separator, not "." or "..", no control character.
// The feed names the folder the updater deletes and refills, so anything else is refused.
[[nodiscard]] bool IsPlainFileName(std::string_view name);
// The repository path ("owner/name", "\/" escapes undone) when it is one; empty otherwise.
[[nodiscard]] std::string SafeRepositoryPath(std::string_view repo);

// Background thread; outcomes go to the status line and the log. The feed is the cached server
// feed, fetched now when there is none yet.
void RunThirdPartyAddonUpdates();
// The same pass over a given feed text (server-stats.json).
void RunThirdPartyAddonUpdates(const std::string& feed);
