#pragma once
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "media/ffmpeg_api.h"

// The five library files in load order, named after the major versions of the headers this
// program was built with (the structures are filled field by field, so they must match).
[[nodiscard]] const std::array<std::string, 5>& FfmpegLibraryNames();

// The folder the FFmpeg bootstrap fills; empty means "next to the program".
void SetFfmpegFolder(const std::filesystem::path& folder);
[[nodiscard]] std::filesystem::path FfmpegFolder();

// The check a library in the bootstrap's folder must pass right before it is loaded (its owner,
// mode and digest); without one set, such a library is never loaded. The program's own folder is
// as trusted as the program and is not checked.
void SetFfmpegLibraryCheck(std::function<bool(const std::filesystem::path&)> check);

// Where LoadFFmpeg looks when the system has no FFmpeg of these major versions, in order, each with
// its trailing separator: the folder the bootstrap filled (when set), then the program's own folder.
[[nodiscard]] std::vector<std::filesystem::path> FfmpegSearchFolders();

// True when the system's library search finds all five libraries; then they are the ones loaded
// and the bootstrap downloads nothing.
[[nodiscard]] bool SystemFfmpegPresent();
// Lets a test on a machine with FFmpeg installed act as one without.
void IgnoreSystemFfmpegForTest(bool ignore);

// Loads the five libraries (the system's when present, else from the search folders) and resolves every entry point;
// true when all succeeded. On failure nothing stays loaded. Once it succeeded it is not repeated. Main thread.
[[nodiscard]] bool LoadFFmpeg();
[[nodiscard]] bool FfmpegLoaded();

// The loading itself: each library is looked for in `folders` in order, then (when
// `system_path`) by the system's library search. Exposed for tests.
[[nodiscard]] bool LoadFFmpegFrom(const std::vector<std::filesystem::path>& folders, bool system_path);
// True when all five libraries in `folder` load and have every entry point the recorder uses;
// nothing stays loaded. Any thread.
[[nodiscard]] bool FfmpegLoadsFrom(const std::filesystem::path& folder);

// A symbol of a loaded library (0 avutil, 1 swresample is not kept, 2 swscale, 3 avcodec,
// 4 avformat), for readers outside the table (tests). nullptr when not loaded.
[[nodiscard]] void* FfmpegSymbol(int library, const char* name);
