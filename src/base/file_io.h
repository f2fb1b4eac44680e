#pragma once
#include <string_view>

// Writes all of `data` to the descriptor, going on after a signal interrupted a write; false on
// any other error (errno tells which).
[[nodiscard]] bool WriteAll(int fd, std::string_view data);

// Opens `file` for writing from its start (created with `mode` before the umask, or truncated).
// A symbolic link at the name is replaced by the new file, never written through: an archive or
// a planted link cannot point a write elsewhere. -1 on failure (errno tells why).
[[nodiscard]] int OpenForWriteNoFollow(const char* file, unsigned mode);
