#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where the client archive's entries lie in an installation that may not be where the launcher
// would have unpacked it: a folder adopted from elsewhere (or picked from the recent list) is the
// client root itself, and its name need not be the archive's. The archive's own program entry
// fixes the mapping: the folder it lies in (below the archive's top folder) is the client root,
// and that root is the installation's ClientPath.

class ArchiveLayout {
 public:
  // `names`: the archive's file names below its top folder ("client/_classic_era_/WowClassic.exe"),
  // normalised as for unpacking. `client_path`: the installation's client root (normalised,
  // absolute). `program`: the configured game program, below client_path. Nothing when the
  // archive has no entry that lands on that program: repairing from it would put a second client
  // beside the player's instead of mending theirs.
  [[nodiscard]] static std::optional<ArchiveLayout> Find(const std::vector<std::string_view>& names,
                                                         const std::string& client_path, const std::string& program);

  // The installation's file for an archive name (as above); nothing for a name that lies outside
  // the client root when the installation's folder does not show where the rest would go.
  [[nodiscard]] std::optional<std::string> Place(std::string_view name) const;

  // The client root inside the archive below its top folder, with its trailing '/' ("client/"), or "".
  [[nodiscard]] const std::string& Prefix() const { return prefix_; }

 private:
  std::string prefix_;
  std::string client_path_;
  std::optional<std::string> unpack_root_;  // where the archive as a whole lands, when known
};
