/*
 * Sums the bytes an extraction adds to the disk and checks the sum against the free space of the
 * file system holding the destination, telling the user when it does not fit.
 */
#include "net/extract_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>

#include "base/log.h"
#include "net/download_progress.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

void SpaceTally::Add(const std::string& target, std::uint64_t size) {
  std::uint64_t more = size;
  struct stat st {};
  // Replacing a regular file only costs the growth: a 10 MB file replaced by 12 MB costs 2 MB, and
  // replaced by 8 MB costs 0.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const auto existing = static_cast<std::uint64_t>(st.st_size);
    more = existing >= size ? 0 : size - existing;
  }
  // Saturates at UINT64_MAX instead of wrapping.
  needed_ = more > UINT64_MAX - needed_ ? UINT64_MAX : needed_ + more;
}

bool HasRoomFor(const fs::path& dest, std::uint64_t needed) {
  struct statvfs st {};
  if (::statvfs(dest.c_str(), &st) != 0) return true;  // unknown: the writes themselves still fail cleanly
  // Uses the blocks available to an unprivileged user, in fragment-size units.
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  if (needed <= free) return true;
  LogLine("ExtractZip: not enough free space in '%s': %s needed, %s free", dest.c_str(), FormatByteSize(needed).c_str(),
          FormatByteSize(free).c_str());
  // The one extraction failure the user can fix alone: say where and how much.
  if (platform::HasBackend()) {
    // The box is shown only when a platform backend exists; without one, the log line alone
    // reports the shortage.
    platform::MessageBoxSpec box;
    box.caption = "Not Enough Disk Space";
    box.text = "There is not enough free disk space to unpack the files.\n\nFolder: " + dest.string() +
               "\nNeeded: " + FormatByteSize(needed) + "\nFree: " + FormatByteSize(free) +
               "\n\nFree some space on that drive and try again.";
    box.icon = platform::Icon::Error;
    (void)platform::Current().Dialogs().ShowMessageBox(box);
  }
  return false;
}
