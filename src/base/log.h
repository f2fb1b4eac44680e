#pragma once
#include <filesystem>

// launcher.log: one run per file, "[hh:mm:ss] " + message + CR LF in UTF-8. Any thread may log;
// writers are serialised so no line is lost to another writer. Failures are silent by design:
// the log must never be the reason the launcher stops.

// Sets the log path and truncates the file (start-up); an empty path turns logging off.
void StartLog(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path LogPath();

// printf-style; "%s" takes UTF-8 text. The message is cut to 1023 UTF-16 code units.
void LogLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same with a 511-unit limit (the recorder's lines).
void LogLineShort(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
