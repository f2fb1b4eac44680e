#pragma once
#include <filesystem>
#include <string_view>

// The recorder's FFmpeg libraries, downloaded on first use from the launcher's full archive into
// the client folder, which the recorder's loader searches first.

// A shared library file name: "lib*.so" or "lib*.so.<numeric version>" (the archive's other
// files, the launcher's own web view module among them, are not libraries for the recorder).
[[nodiscard]] bool IsSharedLibraryName(std::string_view name);

// Background thread. Concurrent calls run one after the other: the second finds the libraries the
// first installed.
void CheckAndBootstrapFFmpegDlls();
