#include "media/ffmpeg_loader.h"

#include <dlfcn.h>

extern "C" {
#include <libswresample/version.h>
}

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

#define QUORVEL_SONAME(lib, major) "lib" lib ".so." QUORVEL_STR(major)
#define QUORVEL_STR(x) QUORVEL_STR2(x)
#define QUORVEL_STR2(x) #x

enum Lib { kAvutil, kSwresample, kSwscale, kAvcodec, kAvformat };

struct Loaded {
  std::array<void*, 5> handles{};
  FfmpegApi api;
};
Loaded& State() {
  static Loaded loaded;
  return loaded;
}

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}
fs::path& FolderSlot() {
  static fs::path folder;
  return folder;
}

// One dlopen attempt; on failure the system's code (errno, or ENOEXEC for a file that is there
// but is no library of ours) and dlerror's text, which names the real cause (a missing
// dependency, a wrong architecture, a damaged file).
void* TryLoad(const std::string& what, const std::string& name, unsigned long& code, std::string& reason) {
  errno = 0;
  void* h = dlopen(what.c_str(), RTLD_NOW | RTLD_LOCAL);
  const int err = errno;
  if (h) {
    LogLineShort("LoadFFmpeg: loaded %s", name.c_str());
    return h;
  }
  code = static_cast<unsigned long>(err != 0 ? err : ENOEXEC);
  const char* text = dlerror();
  reason = text ? text : "unknown error";
  return nullptr;
}

struct LibraryCheck {
  std::mutex lock;
  std::function<bool(const fs::path&)> check;
};
LibraryCheck& Check() {
  static LibraryCheck check;
  return check;
}

// A library in the bootstrap's folder is checked on the bytes about to be loaded, every time.
bool Vouched(const fs::path& folder, const fs::path& file) {
  const fs::path set = FfmpegFolder();
  if (set.empty() || (folder / "") != (set / "")) return true;
  std::function<bool(const fs::path&)> check;
  {
    std::lock_guard guard(Check().lock);
    check = Check().check;
  }
  return check && check(file);
}

// One library: by full path in each folder, then by name through the system's search path.
// Writes the log line the user reads when recording will not start.
void* LoadFFmpegLibrary(const std::vector<fs::path>& folders, bool system_path, const std::string& name) {
  unsigned long code = ENOENT;
  std::string reason = "not found in";
  for (const fs::path& folder : folders) reason += " '" + folder.string() + "'";
  bool found = false;
  for (const fs::path& folder : folders) {
    const fs::path full = folder / name;
    std::error_code ec;
    if (!fs::exists(full, ec)) continue;
    // A file that is there but does not load is not replaced by another copy: the log says why.
    found = true;
    if (!Vouched(folder, full)) {
      code = EPERM;
      reason = "'" + full.string() + "' is not the maker's (owner, mode or digest); it is not loaded";
      break;
    }
    if (void* h = TryLoad(full.string(), name, code, reason)) return h;
    break;
  }
  if (!found && system_path) {
    if (void* h = TryLoad(name, name, code, reason)) return h;
  }
  LogLineShort("LoadFFmpeg: FAILED to load %s (error %lu): %s", name.c_str(), code, reason.c_str());
  return nullptr;
}

template <class T>
bool Resolve(void* module, const char* name, T& slot) {
  slot = reinterpret_cast<T>(dlsym(module, name));
  if (!slot) LogLineShort("LoadFFmpeg: missing entry point %s", name);
  return slot != nullptr;
}

bool ResolveAll(const std::array<void*, 5>& h, FfmpegApi& a) {
  bool ok = true;
#define R(lib, fn) ok = Resolve(h[lib], #fn, a.fn) && ok
  R(kAvutil, av_frame_alloc);
  R(kAvutil, av_frame_free);
  R(kAvutil, av_frame_make_writable);
  R(kAvutil, av_frame_get_buffer);
  R(kAvutil, av_opt_set);
  R(kAvutil, av_dict_set);
  R(kAvutil, av_dict_free);
  R(kAvcodec, avcodec_find_encoder_by_name);
  R(kAvcodec, avcodec_alloc_context3);
  R(kAvcodec, avcodec_open2);
  R(kAvcodec, avcodec_free_context);
  R(kAvcodec, avcodec_parameters_alloc);
  R(kAvcodec, avcodec_parameters_from_context);
  R(kAvcodec, avcodec_parameters_copy);
  R(kAvcodec, avcodec_parameters_free);
  R(kAvcodec, avcodec_send_frame);
  R(kAvcodec, avcodec_receive_packet);
  R(kAvcodec, av_packet_alloc);
  R(kAvcodec, av_packet_free);
  R(kAvcodec, av_packet_unref);
  R(kAvcodec, av_new_packet);
  R(kAvcodec, av_packet_rescale_ts);
  R(kAvcodec, avcodec_parameters_to_context);
  R(kAvcodec, avcodec_send_packet);
  R(kAvcodec, avcodec_receive_frame);
  R(kAvformat, avformat_alloc_output_context2);
  R(kAvformat, avformat_new_stream);
  R(kAvformat, avformat_free_context);
  R(kAvformat, avformat_write_header);
  R(kAvformat, avio_open);
  R(kAvformat, avio_closep);
  R(kAvformat, av_write_trailer);
  R(kAvformat, av_interleaved_write_frame);
  R(kAvformat, avformat_open_input);
  R(kAvformat, avformat_find_stream_info);
  R(kAvformat, av_find_best_stream);
  R(kAvformat, avformat_close_input);
  R(kAvformat, av_read_frame);
  R(kAvformat, av_find_input_format);
  R(kSwscale, sws_getContext);
  R(kSwscale, sws_freeContext);
  R(kSwscale, sws_scale);
#undef R
  return ok;
}

// Newest first, so each library goes before the ones it depends on.
void UnloadAll(std::array<void*, 5>& handles) {
  for (int i : {kAvformat, kAvcodec, kSwscale, kAvutil, kSwresample}) {
    if (handles[i]) dlclose(handles[i]);
    handles[i] = nullptr;
  }
}

}  // namespace

const std::array<std::string, 5>& FfmpegLibraryNames() {
  static const std::array<std::string, 5> names = {
      QUORVEL_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), QUORVEL_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
      QUORVEL_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR), QUORVEL_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
      QUORVEL_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR)};
  return names;
}

const FfmpegApi& Ffmpeg() { return State().api; }

void SetFfmpegLibraryCheck(std::function<bool(const fs::path&)> check) {
  std::lock_guard guard(Check().lock);
  Check().check = std::move(check);
}

void SetFfmpegFolder(const fs::path& folder) {
  std::lock_guard lock(FolderLock());
  FolderSlot() = folder;
}

fs::path FfmpegFolder() {
  std::lock_guard lock(FolderLock());
  return FolderSlot();
}

bool FfmpegLoaded() { return State().handles[kAvcodec] != nullptr; }

namespace {

// All five libraries with every entry point, or nothing left loaded.
bool OpenAll(const std::vector<fs::path>& folders, bool system_path, std::array<void*, 5>& handles, FfmpegApi& api) {
  bool all = true;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    handles[i] = LoadFFmpegLibrary(folders, system_path, FfmpegLibraryNames()[i]);
    all = all && handles[i] != nullptr;
  }
  if (all && ResolveAll(handles, api)) return true;
  UnloadAll(handles);
  return false;
}

}  // namespace

bool LoadFFmpegFrom(const std::vector<fs::path>& folders, bool system_path) {
  std::array<void*, 5> handles{};
  FfmpegApi api;
  if (!OpenAll(folders, system_path, handles, api)) return false;
  State().api = api;
  State().handles = handles;
  return true;
}

bool FfmpegLoadsFrom(const fs::path& folder) {
  std::array<void*, 5> handles{};
  FfmpegApi api;
  if (!OpenAll({folder / ""}, false, handles, api)) return false;
  UnloadAll(handles);
  return true;
}

std::vector<fs::path> FfmpegSearchFolders() {
  std::vector<fs::path> folders;
  const fs::path own = platform::ProgramPath().parent_path() / "";
  const fs::path set = FfmpegFolder();
  if (!set.empty() && set / "" != own) folders.push_back(set / "");
  folders.push_back(own);
  return folders;
}

std::atomic<bool>& SystemIgnored() {
  static std::atomic<bool> ignored{false};
  return ignored;
}

bool SystemFfmpegPresent() {
  if (SystemIgnored()) return false;
  // Loading the five pulls in their whole tree of codec libraries (~100 ms of CPU, under the
  // loader's lock), and a start with an installation asks twice while the page is loading. Once
  // found they are kept as found; a miss is asked again, as the player may install them meanwhile.
  static std::atomic<bool> found{false};
  if (found) return true;
  for (const std::string& name : FfmpegLibraryNames()) {
    void* h = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!h) return false;
    dlclose(h);
  }
  found = true;
  return true;
}

void IgnoreSystemFfmpegForTest(bool ignore) { SystemIgnored() = ignore; }

bool LoadFFmpeg() {
  if (FfmpegLoaded()) return true;
  const std::vector<fs::path> folders = FfmpegSearchFolders();
  LogLineShort("LoadFFmpeg: searching dir='%s'", folders.front().c_str());
  // The distribution's copies get its security fixes and were not downloaded by us: they win
  // wherever all five are installed; the downloaded copies only fill in where they are not.
  if (SystemFfmpegPresent()) {
    LogLineShort("LoadFFmpeg: using the system's FFmpeg libraries");
    return LoadFFmpegFrom({}, true);
  }
  return LoadFFmpegFrom(folders, false);
}

void* FfmpegSymbol(int library, const char* name) {
  void* h = (library >= 0 && library < 5) ? State().handles[library] : nullptr;
  return h ? dlsym(h, name) : nullptr;
}
