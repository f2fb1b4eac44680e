#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

// Small file-tree operations used around extraction, updates and the settings transfer.
// Failures are quiet unless a result says otherwise.

// Removes a file or a folder with everything in it; an empty or missing path is ignored.
void DeleteTree(const std::filesystem::path& path);

// Copies the contents of `source` into `dest` (created, one level), replacing existing files; each
// file appears under its name only whole (it is copied as ".<name>.copying" and renamed).
// Files keep their modification times; links to folders are skipped. After each file `copied` grows by one and, when
// total > 0, progress gets the percentage done. False at the first file or folder that cannot be copied; a source that
// cannot be listed copies nothing and counts as success.
[[nodiscard]] bool CopyTree(const std::filesystem::path& source, const std::filesystem::path& dest, int& copied,
                            int total, const std::function<void(int)>& progress);

// Moves everything inside `source` into `dest`, replacing files; what cannot be moved stays. False
// when anything stayed behind or `source` could not be listed: `dest` then holds only part of it.
[[nodiscard]] bool MoveTreeContents(const std::filesystem::path& source, const std::filesystem::path& dest);

// Puts the folder `staged` in the place of `target` (both on one file system): the old folder is
// renamed aside and removed only once the new one is in place, and put back when that fails, so a
// crash or an error never leaves the place empty or half-written. False when nothing changed.
[[nodiscard]] bool ReplaceFolder(const std::filesystem::path& target, const std::filesystem::path& staged);

// Number of files (not folders) below `folder`; 0 when it cannot be listed.
[[nodiscard]] int CountFilesRecursive(const std::filesystem::path& folder);

// Creates the folder and its missing parents; an empty or existing path is left alone.
void CreateDirectories(const std::filesystem::path& path);
// The same, true only when a folder is there afterwards (a file in its place is not one).
[[nodiscard]] bool MakeFolder(const std::filesystem::path& path);

// The temporary folder plus `name`.
[[nodiscard]] std::filesystem::path TempFilePath(std::string_view name);

// Where large downloads wait before extraction: the installation folder when one is set (same
// disk as the target), else the temporary folder.
[[nodiscard]] std::filesystem::path DownloadCachePath(std::string_view name);
