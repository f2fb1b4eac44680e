#include "recorder/memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A cgroup file system as mounted: which part of the hierarchy (`root`) shows at `mount_point`.
struct CgroupMount {
  fs::path root;
  fs::path mount_point;
};

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(oct, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool HasToken(const std::string& list, const std::string& token) {
  std::stringstream in(list);
  for (std::string t; std::getline(in, t, ',');) {
    if (t == token) return true;
  }
  return false;
}

// The v2 mount and the v1 mount that carries the memory controller, from mountinfo.
void FindMounts(const fs::path& mountinfo, std::optional<CgroupMount>& v2, std::optional<CgroupMount>& v1) {
  std::ifstream in(mountinfo);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (f.size() < 5 || dash == f.end() || dash + 1 == f.end()) continue;
    const std::string& type = *(dash + 1);
    const std::string options = dash + 3 < f.end() ? *(dash + 3) : "";
    CgroupMount m{Unescape(f[3]), Unescape(f[4])};
    if (type == "cgroup2" && !v2) v2 = m;
    if (type == "cgroup" && HasToken(options, "memory") && !v1) v1 = m;
  }
}

// The group's folder below the mount: its path from /proc/self/cgroup, relative to the part of
// the hierarchy the mount shows. A path outside that part (another namespace) gives the mount.
fs::path GroupFolder(const CgroupMount& mount, const std::string& group) {
  const fs::path rel = fs::path(group).lexically_relative(mount.root);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return mount.mount_point;
  return (mount.mount_point / rel).lexically_normal();
}

// A limit file's value; "max" (v2) and v1's "no limit" (a number near 2^63) count as none.
std::optional<std::uint64_t> ReadLimit(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value >= (std::uint64_t{1} << 62)) return std::nullopt;
  return value;
}

// The smallest limit from the group's folder up to the mount point: a parent's limit binds its
// children too.
std::optional<std::uint64_t> LimitUpwards(const CgroupMount& mount, const std::string& group, const char* file) {
  std::optional<std::uint64_t> best;
  const fs::path top = mount.mount_point.lexically_normal();
  for (fs::path dir = GroupFolder(mount, group);; dir = dir.parent_path()) {
    if (const auto v = ReadLimit(dir / file)) best = best ? std::min(*best, *v) : *v;
    if (dir == top || dir == dir.parent_path()) break;
  }
  return best;
}

}  // namespace

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
}

std::optional<std::uint64_t> CgroupMemoryLimit(const fs::path& proc_self) {
  std::optional<CgroupMount> v2, v1;
  FindMounts(proc_self / "mountinfo", v2, v1);
  std::optional<std::uint64_t> best;
  auto take = [&best](std::optional<std::uint64_t> v) {
    if (v) best = best ? std::min(*best, *v) : *v;
  };
  std::ifstream in(proc_self / "cgroup");
  for (std::string line; std::getline(in, line);) {
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1), group = line.substr(b + 1);
    if (id == "0" && controllers.empty() && v2) take(LimitUpwards(*v2, group, "memory.max"));
    if (HasToken(controllers, "memory") && v1) take(LimitUpwards(*v1, group, "memory.limit_in_bytes"));
  }
  return best;
}

std::uint64_t UsableMemoryBytes() {
  // The buffer asks for every packet; the group's limit is read again only now and then.
  struct Cached {
    std::mutex lock;
    std::chrono::steady_clock::time_point read_at;
    bool valid = false;
    std::optional<std::uint64_t> limit;
  };
  static Cached cached;
  std::optional<std::uint64_t> limit;
  {
    std::lock_guard lock(cached.lock);
    const auto now = std::chrono::steady_clock::now();
    if (!cached.valid || now - cached.read_at > std::chrono::seconds(5)) {
      cached.limit = CgroupMemoryLimit();
      cached.read_at = now;
      cached.valid = true;
    }
    limit = cached.limit;
  }
  const std::uint64_t physical = PhysicalMemoryBytes();
  if (!limit) return physical;
  return physical == 0 ? *limit : std::min(physical, *limit);
}
