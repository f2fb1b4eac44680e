#pragma once
#include <string>

// The page's edits of the recent-installations list.
void DeleteRecentPath(const std::string& path);
// `json` holds "path" and "title"; a path not in the list is added first.
void SetRecentPathTitle(const std::string& json);
