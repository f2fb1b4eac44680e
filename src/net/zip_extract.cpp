#include "net/zip_extract.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "base/text.h"
#include "net/extract_space.h"
#include "net/file_tree.h"
#include "net/target_clash.h"
#include "net/zip_entry_name.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;
constexpr std::size_t kFilesPerExtraThread = 64;

struct ZipDeleter {
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDeleter>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileDeleter>;

// The archive mapped into memory: libzip then reads entries with plain copies instead of many
// small stdio reads, and every worker thread can open its own view of the same bytes.
class MappedFile {
 public:
  static std::optional<MappedFile> Open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (data == MAP_FAILED) return std::nullopt;
    return MappedFile(data, static_cast<std::size_t>(st.st_size));
  }
  MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  [[nodiscard]] const void* data() const { return data_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

ZipHandle OpenZip(const MappedFile& map, bool check) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(map.data(), map.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | (check ? ZIP_CHECKCONS : 0), &error);
  if (!archive) zip_source_free(source);  // on failure the source is still ours
  zip_error_fini(&error);
  return ZipHandle(archive);
}

struct FileJob {
  zip_uint64_t index;
  fs::path target;  // in normal form: "d/./x" and "d//x" are one file
  mode_t mode;
  bool directory;
  std::uint64_t size = 0;  // declared size; more data than this is damage
  bool sized = false;
  bool superseded = false;  // a later entry writes the same file
};

// kRefused: the archive is hostile or cannot be installed as it is (an entry that would leave the
// destination, a symbolic link, an encrypted entry, clashing names); the second reader would
// refuse it too, so it is not asked.
enum class Outcome { kDone, kFailed, kNoSpace, kRefused };

// What the selection walk decided, in archive order. When an entry stops the extraction nothing is
// written at all: an archive is installed whole or not begun.
struct Plan {
  std::vector<FileJob> steps;     // folders to make and files to write
  std::vector<fs::path> folders;  // directory entries and the parents of files, each once
  std::size_t file_count = 0;
  zip_uint64_t scanned = 0;  // entries looked at, the refused one included
  bool refused = false;      // an entry the archive must not hold (see Outcome::kRefused)
  bool unreadable = false;   // an entry this reader cannot read (the second reader may)
};

std::optional<std::string> FindTopFolder(zip_t* z, zip_int64_t count) {
  SharedTopFolder top;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return std::nullopt;
    }
    if (!top.Add(st.name)) return std::nullopt;
  }
  return top.Result();
}

bool IsDirectoryEntry(zip_t* z, zip_uint64_t index, std::string_view name, unsigned* unix_mode) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  *unix_mode = 0;
  bool dos_dir = false;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0) {
    if (opsys == ZIP_OPSYS_UNIX) *unix_mode = attributes >> 16;
    dos_dir = (attributes & 0x10) != 0;  // the DOS directory bit, set by most writers whatever the host
  }
  return dos_dir || (!name.empty() && name.back() == '/');
}

// Decides every entry's fate without writing anything.
Plan MakePlan(zip_t* z, zip_int64_t count, const fs::path& dest, const std::optional<std::string>& top,
              std::string_view prefix) {
  Plan plan;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, std::size_t> file_step;
  // A file where another entry needs a folder (or names that differ only in case) would otherwise
  // end one way or the other depending on which writer came first.
  TargetClashes clashes(dest.native());
  auto refuse = [&](const char* why, std::string_view name) {
    LogLine("ExtractZip: entry '%.*s' refused (%s); nothing was extracted", static_cast<int>(name.size()), name.data(),
            why);
    plan.refused = true;
  };
  // Records `folder` and the folders above it, each once, parents first.
  auto add_folder = [&](fs::path folder) {
    const std::size_t first_new = plan.folders.size();
    while (folder.native().size() > dest.native().size()) {
      if (!seen.insert(folder.native()).second) break;
      plan.folders.push_back(folder);
      folder = folder.parent_path();
    }
    std::reverse(plan.folders.begin() + static_cast<std::ptrdiff_t>(first_new), plan.folders.end());
  };
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    plan.scanned = index + 1;
    zip_stat_t st;
    if (zip_stat_index(z, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      plan.unreadable = true;
      break;
    }
    std::string_view name = st.name;
    if (name.empty()) continue;
    if (!prefix.empty()) {
      if (name.size() < prefix.size() || !EqualsNoCase(name.substr(0, prefix.size()), prefix)) continue;
    } else if (top) {
      name = StripTopFolder(name, *top);
    }
    if (name.empty()) continue;
    const auto rel = SafeRelativeName(name);
    unsigned unix_mode = 0;
    const bool directory = IsDirectoryEntry(z, index, st.name, &unix_mode);
    if (!rel || IsSymlinkMode(unix_mode)) {
      refuse(rel ? "a symbolic link" : "it would leave the destination", st.name);
      break;
    }
    fs::path target = JoinBelow(dest, *rel);                       // "d/./x", "d//x" and "d/x/" are one name
    if (target.native().size() <= dest.native().size()) continue;  // "." names the destination itself
    if (const TargetClash clash = clashes.Add(target.native(), directory); clash != TargetClash::kNone) {
      refuse(DescribeClash(clash), st.name);
      break;
    }
    if (directory) {
      add_folder(target);
      plan.steps.push_back({index, std::move(target), 0, true});
      continue;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
      refuse("encrypted", st.name);
      break;
    }
    if (!(st.valid & ZIP_STAT_COMP_METHOD) || !zip_compression_method_supported(st.comp_method, 0)) {
      plan.unreadable = true;
      break;
    }
    add_folder(target.parent_path());
    if (auto [it, fresh] = file_step.try_emplace(target.native(), plan.steps.size()); !fresh) {
      plan.steps[it->second].superseded = true;
      it->second = plan.steps.size();
    }
    plan.steps.push_back({index, std::move(target), static_cast<mode_t>((unix_mode & 0111) ? 0755 : 0644), false,
                          st.size, (st.valid & ZIP_STAT_SIZE) != 0});
    ++plan.file_count;
  }
  return plan;
}

// What the files of the plan add to the disk.
std::uint64_t SpaceNeeded(const Plan& plan) {
  SpaceTally tally;
  for (const FileJob& job : plan.steps) {
    if (!job.directory && !job.superseded && job.sized) tally.Add(job.target, job.size);
  }
  return tally.Needed();
}

// Writes one entry; a failure removes the partial file. libzip reports a bad CRC only on the last
// read, after the data was written.
bool WriteEntry(zip_t* z, const FileJob& job, std::vector<char>& buffer) {
  const int fd = OpenForWriteNoFollow(job.target.c_str(), job.mode);
  if (fd < 0) return false;
  bool ok = true;
  std::uint64_t total = 0;
  {
    ZipFile entry(zip_fopen_index(z, job.index, 0));
    ok = entry != nullptr;
    while (ok) {
      const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) ok = false;
      if (n <= 0) break;
      total += static_cast<std::uint64_t>(n);
      if (job.sized && total > job.size) {
        ok = false;  // the data outgrows its declared size: damage, or a bomb
        break;
      }
      if (!WriteAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) ok = false;
    }
    if (entry && zip_fclose(entry.release()) != 0) ok = false;
    if (ok && job.sized && total != job.size) ok = false;  // less data than declared: a wrong size
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    fs::remove(job.target, ec);
  }
  return ok;
}

int PickThreads(const ZipExtractOptions& options, const PumpCallback& pump, std::size_t files) {
  if (pump) return 1;  // the pump must run on the calling thread, between entries
  if (options.threads > 0) return options.threads;
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t by_size = files / kFilesPerExtraThread + 1;
  return static_cast<int>(std::min<std::size_t>({cores, 4, by_size}));
}

bool RunSingle(zip_t* z, const Plan& plan, const PumpCallback& pump, int& written) {
  std::vector<char> buffer(kCopyBlock);
  std::size_t step = 0;
  for (zip_uint64_t index = 0; index < plan.scanned; ++index) {
    if (pump && index % 8 == 0) pump();
    if (step == plan.steps.size() || plan.steps[step].index != index) continue;  // skipped entry
    const FileJob& job = plan.steps[step++];
    if (job.directory) {
      if (!MakeFolder(job.target)) return false;
      continue;
    }
    CreateDirectories(job.target.parent_path());
    if (!WriteEntry(z, job, buffer)) return false;
    ++written;
  }
  return true;
}

// Another view of the same archive for a worker thread.
ZipHandle OpenView(const MappedFile* map, const fs::path& archive) {
  if (map) return OpenZip(*map, false);
  int error = 0;
  return ZipHandle(zip_open(archive.c_str(), ZIP_RDONLY, &error));
}

bool RunParallel(const MappedFile* map, const fs::path& archive, zip_t* first, const Plan& plan, int threads,
                 int& written) {
  for (const auto& folder : plan.folders) {
    if (!MakeFolder(folder)) return false;
  }
  std::vector<const FileJob*> files;
  files.reserve(plan.file_count);
  for (const FileJob& job : plan.steps) {
    if (!job.directory && !job.superseded) files.push_back(&job);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  auto work = [&](zip_t* z) {
    std::vector<char> buffer(kCopyBlock);
    for (std::size_t i = next++; i < files.size(); i = next++) {
      if (WriteEntry(z, *files[i], buffer)) {
        ++done;
      } else {
        failed = true;
      }
    }
  };
  std::vector<ZipHandle> views;
  std::vector<std::jthread> workers;
  for (int t = 1; t < threads; ++t) {
    ZipHandle view = OpenView(map, archive);
    if (!view) break;  // fewer helpers; the calling thread still does all that is left
    workers.emplace_back(work, view.get());
    views.push_back(std::move(view));
  }
  work(first);
  workers.clear();  // joins
  written = done;
  return !failed;
}

}  // namespace

bool ExtractZipEntries(const fs::path& archive, const fs::path& dest, bool strip, const PumpCallback& pump,
                       std::string_view prefix) {
  return ExtractZipEntries(archive, dest, strip, pump, prefix, ZipExtractOptions{});
}

namespace {

Outcome ExtractWithFirstReader(const fs::path& archive_in, const fs::path& dest_in, bool strip,
                               const PumpCallback& pump, std::string_view prefix, const ZipExtractOptions& options) {
  std::error_code ec;
  const fs::path archive = fs::absolute(archive_in, ec).lexically_normal();
  if (ec) return Outcome::kFailed;
  const fs::path dest = fs::absolute(dest_in, ec).lexically_normal();
  if (ec) return Outcome::kFailed;
  fs::create_directory(dest, ec);

  std::optional<MappedFile> map = options.memory_map ? MappedFile::Open(archive) : std::nullopt;
  ZipHandle z;
  if (options.memory_map) {
    if (!map) return Outcome::kFailed;
    z = OpenZip(*map, options.check_consistency);
  } else {
    int error = 0;
    z.reset(zip_open(archive.c_str(), ZIP_RDONLY | (options.check_consistency ? ZIP_CHECKCONS : 0), &error));
  }
  if (!z) return Outcome::kFailed;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) return Outcome::kFailed;

  std::optional<std::string> top;
  if (strip && count > 0) top = FindTopFolder(z.get(), count);
  const Plan plan = MakePlan(z.get(), count, dest, top, prefix);
  if (plan.refused) return Outcome::kRefused;
  if (plan.unreadable) return Outcome::kFailed;
  if (!HasRoomFor(dest, SpaceNeeded(plan))) return Outcome::kNoSpace;

  int written = 0;
  const int threads = PickThreads(options, pump, plan.file_count);
  const bool ok = threads <= 1 ? RunSingle(z.get(), plan, pump, written)
                               : RunParallel(map ? &*map : nullptr, archive, z.get(), plan, threads, written);
  return ok && written > 0 ? Outcome::kDone : Outcome::kFailed;
}

}  // namespace

bool ExtractZipEntries(const fs::path& archive, const fs::path& dest, bool strip, const PumpCallback& pump,
                       std::string_view prefix, const ZipExtractOptions& options) {
  return ExtractWithFirstReader(archive, dest, strip, pump, prefix, options) == Outcome::kDone;
}

bool ExtractZip(const fs::path& archive, const fs::path& dest, bool strip, const PumpCallback& pump) {
  const Outcome first = ExtractWithFirstReader(archive, dest, strip, pump, {}, ZipExtractOptions{});
  if (first == Outcome::kDone) return true;
  // The second reader would fill the same disk, or refuse the same entries.
  if (first == Outcome::kNoSpace || first == Outcome::kRefused) return false;
  const std::string shown = archive.string();
  LogLine("ExtractZip: miniz failed for '%s' -> falling back to Shell.Application COM", shown.c_str());
  return ExtractArchiveFallback(archive, dest, strip, pump);
}
