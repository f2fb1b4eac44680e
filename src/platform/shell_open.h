#pragma once
#include <string>

namespace platform {

// Opens a file, folder or URL with the desktop's default handler (xdg-open). The target is passed
// as one argument to the program, never through a shell, so its text cannot become a command.
// Returns false when the opener could not be started.
bool OpenInShell(const std::string& target);

}  // namespace platform
