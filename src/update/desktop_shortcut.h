#pragma once
#include <filesystem>
#include <string>

// The launcher's desktop entry "QUORVEL.desktop", on the desktop and in the applications menu.
// Made after the first successful installation, refreshed at every start while it exists, never
// brought back once the user deleted it ("ShortcutCreated" in launcher.ini remembers).
void EnsureDesktopShortcut(bool at_startup);

// The entry's text for a program; empty when the path cannot be written into an entry (a line
// break in it).
[[nodiscard]] std::string DesktopEntryText(const std::filesystem::path& program, const std::filesystem::path& icon);
