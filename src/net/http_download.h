#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Called after every block written with (bytes done, bytes total); total 0 when unknown.
using DownloadCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Streams `url` into `dest`. resumable: the data goes to dest + ".part" first and an existing
// ".part" is continued with a range request. expectedSize (0 = unknown) and expectedSha256 (hex,
// empty = none) must match the finished file. Shows a "Download Failed" box on a network failure
// and on an error status; every other failure is only logged. Blocking: call it off the main thread.
// `pause` (may be null) is checked before every block: once set, the download stops with false
// and a resumable one keeps its ".part".
[[nodiscard]] bool HttpDownload(std::string_view url, const std::filesystem::path& dest,
                                const DownloadCallback& progress, std::uint64_t expectedSize, bool resumable,
                                std::string_view expectedSha256 = {}, const std::atomic<bool>* pause = nullptr);

// Where error pages are appended: "quorvel_debug.log" in the temporary folder.
[[nodiscard]] std::filesystem::path DownloadDebugLogPath();

// The "Download Failed" box (error icon) with `text`, owned by the main window.
void ShowDownloadFailedBox(std::string text);
