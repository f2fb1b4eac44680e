#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "net/http_download.h"
#include "net/zip_directory.h"

// Installs a zip archive while it downloads: the central directory is fetched first (a range
// request for the end of the file), then the body streams into `<archive>.part` and every entry
// is written by a worker thread as soon as its bytes are complete, each checked against its
// directory record (local header, size, CRC). A large body comes over several connections at
// once, each filling its own stretch of the ".part" (a far, lossy link gives one connection a
// fraction of what it carries). `<archive>.part.record` (see install_record.h) says which bytes of
// the ".part" hold the archive and which entries are written; it only ever vouches for what is
// already on disk, so a quit, a crash, a power cut or a full disk costs at most the last second's
// bytes: the next call continues where the record says, and fetches again only what it does not.
// The archive's identity (ETag or Last-Modified) is kept in the record and sent as If-Range: bytes
// of an archive the server has since replaced are never mixed with the new one's.

enum class StreamInstall {
  kInstalled,
  kNoRanges,  // the server does not serve ranges: download and unpack the usual way instead
  kFailed,    // network failure or cut transfer (the ".part" stays for the next call)
  kRefused,   // the archive contradicts itself or its data is damaged: nothing may count as installed
  kPaused,    // `pause` was set: the ".part" stays, the entries finished so far are on disk
};

struct StreamInstallOptions {
  bool strip = true;                         // leave out a single top folder shared by every entry
  int threads = 0;                           // entry writers; 0: one per core, at least 2, at most 4
  const std::atomic<bool>* pause = nullptr;  // checked after every block and while one arrives
  int connections = 4;                       // at most this many ranged requests for the body at once
  std::uint64_t min_stretch = 4 << 20;       // a body shorter than two of these comes over one connection
  // false: bytes and files are not synced before the record vouches for them. Only to measure
  // what the syncs cost (install_bench): a power cut may then cost the install.
  bool durable = true;
  // Called once the last byte has arrived, while the last entries are still being written.
  std::function<void()> on_body_complete;
};

// `archive` names the download file; only its ".part" and ".part.record" companions are written
// (and removed once everything is installed). progress gets (bytes of the archive on disk, bytes
// of the archive that hold entries). Blocking; call it off the main thread.
[[nodiscard]] StreamInstall StreamInstallZip(std::string_view url, const std::filesystem::path& archive,
                                             const std::filesystem::path& dest, const DownloadCallback& progress,
                                             const StreamInstallOptions& options);

// The folder or file each entry of `directory` becomes below `dest` (strip as above), in entry
// order; empty paths for entries that are skipped (the top folder itself, empty names). Nothing
// when an entry could leave `dest`, is a symbolic link, or clashes with another (TargetClashes).
struct PlannedEntry {
  std::string target;  // absolute, normalised; kept as text: a client has 20,000 of them
  bool directory = false;
  unsigned mode = 0644;
};
[[nodiscard]] std::optional<std::vector<PlannedEntry>> PlanZipTargets(const ZipDirectory& directory,
                                                                      const std::filesystem::path& dest, bool strip);
