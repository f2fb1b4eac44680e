#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

// Called every eighth entry on the extracting thread, so a UI thread can keep its window alive.
using PumpCallback = std::function<void()>;

// Unpacks a zip archive into `dest`. strip: when every entry sits in one top folder (compared
// without case) that folder is left out. Falls back to a second, independent reader when the first
// cannot read the archive (not when it refused it). True when either extracted it.
[[nodiscard]] bool ExtractZip(const std::filesystem::path& archive, const std::filesystem::path& dest, bool strip,
                              const PumpCallback& pump);

// The first reader alone. prefix (may be empty): only entries whose name starts with it (without
// case) are extracted, under their full name. True when every selected entry was written and at
// least one file was. An entry that could leave `dest` (a ".." component, an absolute name, a
// symbolic link), an encrypted entry, an unsupported method or names that clash (TargetClashes)
// fail the extraction before anything is written; damaged data fails it as it is found (the
// damaged file is removed, files written before stay).
[[nodiscard]] bool ExtractZipEntries(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                     bool strip, const PumpCallback& pump, std::string_view prefix);

struct ZipExtractOptions {
  // Threads that write files: 0 picks one per core (at most 4) for archives with many files and no
  // pump callback. The result does not depend on it: with more than one thread every file entry
  // is attempted, and any failure still fails the whole extraction.
  int threads = 0;
  // libzip's strict structure check. Off by default: it also rejects sound archives from streaming
  // writers (sizes only in data descriptors, as bsdtar writes them); damaged data is still caught
  // by each entry's CRC, and an archive the reader cannot open goes to the fallback.
  bool check_consistency = false;
  // Reads the archive through a memory map (false: libzip's own buffered file reads). The map
  // saves hundreds of thousands of small reads on archives with many entries.
  bool memory_map = true;
};
[[nodiscard]] bool ExtractZipEntries(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                     bool strip, const PumpCallback& pump, std::string_view prefix,
                                     const ZipExtractOptions& options);

// The fallback reader (libarchive) with the same rules and result.
[[nodiscard]] bool ExtractArchiveFallback(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                          bool strip, const PumpCallback& pump);
