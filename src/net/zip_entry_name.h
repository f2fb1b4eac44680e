#pragma once
#include <optional>
#include <string>
#include <string_view>

// Rules for the names of archive entries, shared by both archive readers. An archive is outside
// input: a name must never place a file outside the destination folder.

// The first path component when the name has a '/', nothing for a name at the archive root or a
// name SafeRelativeName refuses.
[[nodiscard]] std::optional<std::string_view> TopComponent(std::string_view name);

// `name` without the leading "top/" (compared without case); the name itself when it does not
// start with it.
[[nodiscard]] std::string_view StripTopFolder(std::string_view name, std::string_view top);

// The name as a relative path below the destination, '\' read as a separator like '/'. Nothing
// when it could leave the destination: a ".." component, an absolute name, a drive letter, or a
// NUL byte.
[[nodiscard]] std::optional<std::string> SafeRelativeName(std::string_view name);

// Unix file-type bits of a zip entry's external attributes (host system Unix) or an archive
// entry's mode: true for a symbolic link, which is never extracted.
[[nodiscard]] bool IsSymlinkMode(unsigned mode);
