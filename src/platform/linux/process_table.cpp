// The process table and the TCP listener tables, read from /proc.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/process.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Returns nullopt when the file cannot be opened, for example when a process ends between being
// listed and being read.
std::optional<std::string> ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ReadLink(const fs::path& link) {
  char buf[4096];
  // readlink does not add a terminating null, so the returned length sizes the string; an error
  // gives an empty string.
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool EndsWithExe(std::string_view s) {
  if (s.size() < 4) return false;
  const std::string_view tail = s.substr(s.size() - 4);
  // Or-ing with 0x20 folds ASCII upper case to lower case, so ".EXE" and ".Exe" match as well.
  return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

std::string AfterLastSeparator(const std::string& s) {
  // Both separators count, so a Windows-style argument such as C:\games\x.exe gives x.exe.
  const std::size_t at = s.find_last_of("/\\");
  return at == std::string::npos ? s : s.substr(at + 1);
}

// Numeric entries of /proc: the process ids.
std::vector<int> ProcessIds() {
  std::vector<int> ids;
  DIR* dir = opendir("/proc");
  if (!dir) return ids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long id = std::strtol(e->d_name, &end, 10);
    // Only names that parse completely as positive numbers are kept, so entries such as "self" and
    // "net" are skipped.
    if (end != e->d_name && *end == '\0' && id > 0) ids.push_back(static_cast<int>(id));
  }
  closedir(dir);
  return ids;
}

}  // namespace

// Tries the names in this order: an .exe first argument, an .exe short name, the file name of the
// exe link, then the short name. For example, a first argument "C:\\x\\game.exe" gives "game.exe"
// whatever the link points to.
std::string ProgramName(const std::vector<std::string>& cmdline, const std::string& exe_path,
                        const std::string& short_name) {
  if (!cmdline.empty()) {
    const std::string first = AfterLastSeparator(cmdline[0]);
    if (EndsWithExe(first)) return first;
  }
  // Wine also names the process after the program (cut to 15 bytes by the kernel).
  if (EndsWithExe(short_name)) return short_name;
  if (!exe_path.empty()) {
    std::string name = AfterLastSeparator(exe_path);
    constexpr std::string_view kDeleted = " (deleted)";
    // The kernel appends " (deleted)" to the link target once the executable file has been
    // removed; cutting it off keeps the file's own name.
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    return name;
  }
  return short_name;
}

std::optional<ProcessInfo> ReadProcess(int pid) {
  const fs::path dir = fs::path("/proc") / std::to_string(pid);
  // A missing stat file means there is no such process now, so the result is nullopt.
  const auto stat = ReadWhole(dir / "stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": the short name may hold blanks and parentheses, so the fields
  // after it are found from the last closing parenthesis.
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  std::istringstream rest(stat->substr(close + 1));
  // Three fields follow the parenthesis in order: state, parent id and group id. For example, "42
  // (a) b) S 1 42" gives state 'S', ppid 1, pgid 42 and the short name "a) b".
  rest >> info.state >> info.ppid >> info.pgid;
  const std::string short_name = stat->substr(open + 1, close - open - 1);
  // Arguments are separated by NUL bytes; an empty file leaves cmdline empty.
  if (const auto raw = ReadWhole(dir / "cmdline"); raw && !raw->empty()) {
    std::size_t start = 0;
    while (start < raw->size()) {
      std::size_t end = raw->find('\0', start);
      if (end == std::string::npos) end = raw->size();
      // A trailing NUL ends the loop without adding an empty argument, because start then equals
      // the size.
      info.cmdline.push_back(raw->substr(start, end - start));
      start = end + 1;
    }
  }
  info.name = ProgramName(info.cmdline, ReadLink(dir / "exe"), short_name);
  return info;
}

std::vector<ProcessInfo> SnapshotProcesses() {
  std::vector<ProcessInfo> all;
  for (int pid : ProcessIds()) {
    if (auto info = ReadProcess(pid)) all.push_back(std::move(*info));
  }
  return all;
}

// When inodes is given, it receives one socket inode for each returned row in the same order, so
// callers can pair rows with their owners by index.
std::vector<TcpListener> ParseTcpTable(const std::string& text, bool ipv6, std::vector<unsigned long>* inodes) {
  std::vector<TcpListener> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, st, queues, timer, retransmits, uid, timeout, inode;
    if (!(f >> slot >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    // Only sockets in the listening state are kept.
    if (st != "0A") continue;  // TCP_LISTEN
    const std::size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    char* end = nullptr;
    // The local address ends in ":PORT" with the port in hex, so "0100007F:1F90" gives 8080. rfind
    // finds that last colon in IPv6 addresses as well.
    const unsigned long port = std::strtoul(local.c_str() + colon + 1, &end, 16);
    if (*end != '\0' || port > 65535) continue;
    TcpListener row;
    row.port = static_cast<int>(port);
    row.uid = static_cast<unsigned>(std::strtoul(uid.c_str(), nullptr, 10));
    row.ipv6 = ipv6;
    rows.push_back(row);
    if (inodes) inodes->push_back(std::strtoul(inode.c_str(), nullptr, 10));
  }
  return rows;
}

std::vector<TcpListener> TcpListeners() {
  std::vector<TcpListener> rows;
  std::vector<unsigned long> inodes;
  // Rows from the IPv4 table come before the IPv6 rows, and inodes grows in step with them, so
  // rows[i] and inodes[i] stay paired.
  for (const auto& [file, v6] : {std::pair{"/proc/net/tcp", false}, std::pair{"/proc/net/tcp6", true}}) {
    if (const auto text = ReadWhole(file)) {
      std::vector<TcpListener> part = ParseTcpTable(*text, v6, &inodes);
      rows.insert(rows.end(), part.begin(), part.end());
    }
  }
  // Owners: the process holding "socket:[inode]" among its descriptors. Another user's
  // descriptors cannot be read, so such a listener keeps pid 0 and is reported by port alone.
  std::map<unsigned long, int> owner;
  const std::set<unsigned long> wanted(inodes.begin(), inodes.end());
  for (int pid : ProcessIds()) {
    const fs::path fd_dir = fs::path("/proc") / std::to_string(pid) / "fd";
    DIR* dir = opendir(fd_dir.c_str());
    if (!dir) continue;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string target = ReadLink(fd_dir / e->d_name);
      if (!target.starts_with("socket:[")) continue;
      const unsigned long inode = std::strtoul(target.c_str() + 8, nullptr, 10);
      // When several processes hold the same socket, the first one listed by /proc keeps it.
      if (wanted.count(inode) && !owner.count(inode)) owner[inode] = pid;
    }
    closedir(dir);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows whose inode no readable process holds are left unchanged.
    if (auto it = owner.find(inodes[i]); it != owner.end()) rows[i].pid = it->second;
  }
  return rows;
}

}  // namespace platform
