#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Rules for the names of archive entries, shared by both archive readers. An archive is outside
// input: a name must never place a file outside the destination folder.

// The first path component when the name has a '/', nothing for a name at the archive root or a
// name SafeRelativeName refuses.
[[nodiscard]] std::optional<std::string_view> TopComponent(std::string_view name);

// Finds the one folder every entry of an archive lies in, as both readers must agree on it.
class SharedTopFolder {
 public:
  // Takes the next entry's name (empty names are skipped); false once the archive has no single
  // top folder (an entry at the root, an unsafe name, or a second top folder).
  bool Add(std::string_view name);
  // The top folder when every name added lay in it; nothing otherwise or when none was added.
  [[nodiscard]] std::optional<std::string> Result() const { return failed_ ? std::nullopt : top_; }

 private:
  std::optional<std::string> top_;
  bool failed_ = false;
};

// `name` without the leading "top/" (compared without case); the name itself when it does not
// start with it.
[[nodiscard]] std::string_view StripTopFolder(std::string_view name, std::string_view top);

// The name as a relative path below the destination, '\' read as a separator like '/'. Nothing
// when it could leave the destination: a ".." component, an absolute name, a drive letter, or a
// NUL byte.
[[nodiscard]] std::optional<std::string> SafeRelativeName(std::string_view name);

// `dest` joined with a name SafeRelativeName accepted, normalised: "a/./b" is "a/b", a folder's
// trailing slash is dropped.
[[nodiscard]] std::string JoinBelow(const std::filesystem::path& dest, const std::string& rel);

// Unix file-type bits of a zip entry's external attributes (host system Unix) or an archive
// entry's mode: true for a symbolic link, which is never extracted.
[[nodiscard]] bool IsSymlinkMode(unsigned mode);
