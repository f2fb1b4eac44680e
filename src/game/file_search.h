#pragma once
#include <filesystem>

// Searches for the game's companion programs in and around an installation folder. Used by
// start-up, by folder validation and by the install worker threads; they touch only the file
// system, and a folder that cannot be listed counts as holding nothing.
//
// A path "exists" when anything is there, a folder of that name included. Subfolders are visited
// in the order the file system lists them and the first hit wins, so with two matches at the same
// level which one is returned is the directory's business, not ours.

// folder/name when it exists; otherwise, while `depth` is above 0, the same search in each subfolder
// with depth - 1. Empty when nothing is found or `folder` is empty.
[[nodiscard]] std::filesystem::path FindFileBelow(const std::filesystem::path& folder,
                                                  const std::filesystem::path& name, int depth);

// The folder searched two levels deep; then, when the folder has a parent, the parent and its
// direct subfolders (the folder's siblings). Nothing higher up is looked at.
[[nodiscard]] std::filesystem::path FindFileNear(const std::filesystem::path& folder,
                                                 const std::filesystem::path& name);
