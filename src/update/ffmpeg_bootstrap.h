#pragma once
#include <filesystem>
#include <string_view>

// The recorder's FFmpeg libraries, downloaded on first use from the launcher's full archive into a
// folder of the data folder only this user can enter, which the recorder's loader searches first.
// The release's signed list is kept beside them: each library is checked against it (with its
// owner and mode) whenever its presence is asked and right before it is loaded.

// A shared library file name: "lib*.so" or "lib*.so.<numeric version>" (the archive's other
// files, the launcher's own web view module among them, are not libraries for the recorder).
[[nodiscard]] bool IsSharedLibraryName(std::string_view name);

// Background thread. Concurrent calls run one after the other: the second finds the libraries the
// first installed.
void CheckAndBootstrapFFmpegDlls();

// The folder the downloaded libraries live in.
[[nodiscard]] std::filesystem::path FfmpegLibraryFolder();

// True when `library` (in FfmpegLibraryFolder) is a plain file of this user that nobody else may
// write, in a folder only this user can enter, with the digest the kept signed list gives it.
// Loads nothing. The loader's check (SetFfmpegLibraryCheck).
[[nodiscard]] bool KeptFfmpegLibraryVouched(const std::filesystem::path& library);
