/*
 * Removes or probes the files beside a download and loads what an earlier run left. The current
 * record is used first; the older pair is used only when the ".part" exists. Any record that is
 * unreadable, sized for another archive or named for another identity gives way to an empty one.
 */
#include "net/part_files.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "net/fd_io.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

using ull = unsigned long long;

}  // namespace

void PartFiles::Forget() const {
  RemoveQuietly(work);
  RemoveQuietly(record);
  RemoveQuietly(old_done);
  RemoveQuietly(old_ranges);
}

bool PartFiles::Stretched() const {
  std::error_code ec;
  // Either record file marks a stretched ".part"; with the error_code, a failed check counts as
  // absent.
  return fs::exists(record, ec) || fs::exists(old_ranges, ec);
}

InstallRecord LoadRecord(const PartFiles& files, const ZipDirectory& dir, const std::string& identity,
                         const std::string& url) {
  InstallRecord record;
  std::error_code ec;
  if (const auto text = ReadWholeFile(files.record)) {
    const auto parsed = ParseInstallRecord(*text);
    // An unreadable record removes every file, and the record left empty starts over at the check
    // below.
    if (parsed) record = *parsed;
    if (!parsed) LogLine("StreamInstall: the install record cannot be read, starting over url='%s'", url.c_str());
    if (!parsed) files.Forget();
  } else if (fs::exists(files.work, ec)) {
    const auto ranges = ReadWholeFile(files.old_ranges);
    record = LegacyInstallRecord(ranges, ReadWholeFile(files.old_done), SizeOr0(files.work));
    // LegacyInstallRecord leaves the size at 0 without a ranges file, so the current size is taken
    // to pass the size check.
    if (!ranges) record.archive_size = dir.archive_size;  // a ".part" of the archive's first bytes only
  }
  if (record.have.empty() && record.written.empty()) return {dir.archive_size, identity, {}, {}};
  if (record.archive_size != dir.archive_size) {
    LogLine("StreamInstall: the record is for an archive of %llu bytes, this one has %llu, starting over url='%s'",
            static_cast<ull>(record.archive_size), static_cast<ull>(dir.archive_size), url.c_str());
    files.Forget();
    return {dir.archive_size, identity, {}, {}};
  }
  // The identities are compared only when both are known.
  if (!record.identity.empty() && !identity.empty() && record.identity != identity) {
    LogLine("StreamInstall: the archive on the server changed (was %s, now %s), starting the download again url='%s'",
            record.identity.c_str(), identity.c_str(), url.c_str());
    files.Forget();
    if (platform::HasBackend()) {
      platform::MessageBoxSpec box;
      box.caption = "Download Restarted";
      box.text =
          "The game client on the server has changed since the download began.\n\n"
          "The download starts again from the beginning, so that no part of the old client is mixed with the new one.";
      box.icon = platform::Icon::Information;
      (void)platform::Current().Dialogs().ShowMessageBox(box);
    }
    return {dir.archive_size, identity, {}, {}};
  }
  // A record that had no identity takes the server's current one.
  record.identity = identity;
  return record;
}
