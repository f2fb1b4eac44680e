// The second reader behind ExtractZip: libarchive, which also reads archives whose central
// directory is damaged or missing by walking the local entry headers.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"
#include "net/extract_space.h"
#include "net/file_tree.h"
#include "net/target_clash.h"
#include "net/zip_entry_name.h"
#include "net/zip_extract.h"

namespace fs = std::filesystem;

namespace {

// libarchive turns entry names into the thread's locale encoding; under the C locale (a service,
// a test) every name outside ASCII would fail that. UTF-8 names stay UTF-8 this way, and only
// names that are no UTF-8 at all fail.
class Utf8NamesForThisThread {
 public:
  Utf8NamesForThisThread() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (utf8_) previous_ = uselocale(utf8_);
  }
  ~Utf8NamesForThisThread() {
    if (!utf8_) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  Utf8NamesForThisThread(const Utf8NamesForThisThread&) = delete;
  Utf8NamesForThisThread& operator=(const Utf8NamesForThisThread&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_ = nullptr;
};

struct ReaderDeleter {
  void operator()(archive* a) const noexcept { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

Reader OpenReader(const fs::path& file) {
  Reader reader(archive_read_new());
  if (!reader) return nullptr;
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_none(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 256 * 1024) != ARCHIVE_OK) return nullptr;
  return reader;
}

// The name as UTF-8; nothing when libarchive could not decode the stored name: such an entry
// must stop the extraction, not vanish from it.
std::optional<std::string> EntryName(archive_entry* entry) {
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (!utf8) utf8 = archive_entry_pathname(entry);
  if (!utf8) return std::nullopt;
  return std::string(utf8);
}

// What the first pass over the headers learns of one entry.
struct SurveyedEntry {
  std::string name;
  bool folder = false;
  bool refused = false;  // a link, an encrypted entry or another type than file and folder
  std::optional<std::uint64_t> size;
};

// A first pass over the headers: the shared top folder (the same rule as the first reader:
// every named entry below one first component) and every entry, so that an archive that must be
// refused is refused before anything is written.
struct Survey {
  std::optional<std::string> top;
  std::vector<SurveyedEntry> entries;
  std::string unreadable;  // not empty: why an entry's name (no UTF-8, or none at all) cannot be read
};

Survey SurveyArchive(const fs::path& file) {
  Survey survey;
  Reader reader = OpenReader(file);
  if (!reader) return survey;
  SharedTopFolder top;
  bool one_top = true;
  archive_entry* entry = nullptr;
  int rc = ARCHIVE_OK;
  for (std::size_t index = 0; (rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN;
       ++index) {
    const auto name = EntryName(entry);
    if (!name || !top.Add(*name)) one_top = false;
    // A warning here: libarchive could not turn the name into the current locale's encoding, or
    // the entry's headers disagree. A name that is not UTF-8 either would be dropped or mangled.
    if (!name || !IsValidUtf8(*name)) {
      const char* why = rc == ARCHIVE_WARN ? archive_error_string(reader.get()) : nullptr;
      if (survey.unreadable.empty()) {
        survey.unreadable =
            Format("entry %zu of '%s' cannot be read (%s)", index, file.c_str(), why ? why : "name not readable");
      }
      continue;
    }
    const auto type = archive_entry_filetype(entry);
    SurveyedEntry e{.name = *name, .folder = type == AE_IFDIR || (!name->empty() && name->back() == '/')};
    e.refused = IsSymlinkMode(type) || archive_entry_hardlink(entry) != nullptr ||
                (!e.folder && (type != AE_IFREG || archive_entry_is_encrypted(entry)));
    if (type == AE_IFREG && archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      e.size = static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    survey.entries.push_back(std::move(e));
  }
  if (rc == ARCHIVE_EOF && one_top) survey.top = top.Result();
  return survey;
}

// The target of an entry name below `dest`; nothing for a name the extraction refuses.
std::optional<fs::path> TargetFor(std::string_view name, const std::optional<std::string>& top, const fs::path& dest) {
  if (top) name = StripTopFolder(name, *top);
  if (name.empty()) return std::nullopt;
  const auto rel = SafeRelativeName(name);
  if (!rel) return std::nullopt;
  fs::path target = (dest / fs::path(*rel).relative_path()).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();
  return target;
}

// Why the surveyed archive must not be extracted at all; nothing when it may be.
const char* RefusalOf(const Survey& survey, const std::optional<std::string>& top, const fs::path& dest) {
  TargetClashes clashes(dest.native());
  for (const SurveyedEntry& e : survey.entries) {
    if (e.name.empty() || (top && StripTopFolder(e.name, *top).empty())) continue;
    const auto target = TargetFor(e.name, top, dest);
    if (!target) return "an entry would leave the destination";
    if (e.refused) return "a link, an encrypted entry or a special file";
    if (target->native().size() <= dest.native().size()) continue;
    if (const TargetClash clash = clashes.Add(target->native(), e.folder); clash != TargetClash::kNone) {
      return DescribeClash(clash);
    }
  }
  return nullptr;
}

// libarchive reports a bad CRC or wrong sizes as a warning and hands the data out anyway; here
// damaged data fails the entry exactly as in the first reader. `declared` (nothing: unknown)
// bounds what the entry may expand to.
bool WriteData(archive* reader, const fs::path& target, mode_t mode, std::optional<std::uint64_t> declared) {
  const int fd = OpenForWriteNoFollow(target.c_str(), mode);
  if (fd < 0) return false;
  bool ok = true;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK || offset < 0 || (declared && static_cast<std::uint64_t>(offset) + size > *declared)) {
      ok = false;
      break;
    }
    const char* p = static_cast<const char*>(block);
    while (ok && size != 0) {
      const ssize_t w = ::pwrite(fd, p, size, offset);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      p += w;
      size -= static_cast<std::size_t>(w);
      offset += w;
    }
    if (!ok) break;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    fs::remove(target, ec);
  }
  return ok;
}

}  // namespace

bool ExtractArchiveFallback(const fs::path& archive_in, const fs::path& dest_in, bool strip, const PumpCallback& pump) {
  std::error_code ec;
  const fs::path file = fs::absolute(archive_in, ec).lexically_normal();
  if (ec) return false;
  const fs::path dest = fs::absolute(dest_in, ec).lexically_normal();
  if (ec) return false;
  fs::create_directory(dest, ec);

  const Utf8NamesForThisThread names;
  const Survey survey = SurveyArchive(file);
  const std::optional<std::string> top = strip ? survey.top : std::nullopt;
  if (!survey.unreadable.empty()) {
    LogLine("ExtractZip: %s; extraction stopped", survey.unreadable.c_str());
    return false;
  }
  if (const char* why = RefusalOf(survey, top, dest)) {
    LogLine("ExtractZip: '%s' refused (%s); nothing was extracted", file.c_str(), why);
    return false;
  }
  SpaceTally tally;
  for (const SurveyedEntry& e : survey.entries) {
    if (!e.size) continue;
    if (const auto target = TargetFor(e.name, top, dest)) tally.Add(*target, *e.size);
  }
  if (!HasRoomFor(dest, tally.Needed())) return false;
  Reader reader = OpenReader(file);
  if (!reader) return false;

  int written = 0;
  archive_entry* entry = nullptr;
  for (std::size_t index = 0;; ++index) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return false;
    if (pump && index % 8 == 0) pump();
    // The survey refused what this walk checks again; only an archive changed since reaches it.
    // Damaged data is caught while reading it.
    const std::optional<std::string> decoded = EntryName(entry);
    if (!decoded || !IsValidUtf8(*decoded)) return false;
    const std::string& full = *decoded;
    if (full.empty() || (top && StripTopFolder(full, *top).empty())) continue;
    const auto found = TargetFor(full, top, dest);
    const auto type = archive_entry_filetype(entry);
    if (!found || IsSymlinkMode(type) || archive_entry_hardlink(entry) != nullptr) return false;
    const fs::path& target = *found;
    if (type == AE_IFDIR || full.back() == '/') {
      if (!MakeFolder(target)) return false;
      continue;
    }
    if (type != AE_IFREG || archive_entry_is_encrypted(entry)) return false;
    std::optional<std::uint64_t> declared;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0) {
      declared = static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    CreateDirectories(target.parent_path());
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    if (!WriteData(reader.get(), target, mode, declared)) return false;
    ++written;
  }
  return written > 0;
}
