/*
 * Keeps one running instance per user and data folder: whoever holds an exclusive flock on a lock
 * file in the data folder owns it and listens on a Unix socket. A later start that finds the lock
 * busy sends the owner a "raise <timestamp>" line through AskToComeForward. Listen starts a thread
 * that serves those lines. The destructor stops that thread, removes the socket and only then
 * drops the lock.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/paths.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The socket lives in the runtime folder (short path, per user); its name carries a hash of the
// data folder so separate data folders (tests, a second profile) never meet.
fs::path SocketPath(const std::string& name, const fs::path& data_folder) {
  const std::size_t h = std::hash<std::string>{}(fs::absolute(data_folder).string());
  char suffix[32];
  // For uid 1000 this gives "-1000-", then the hash in 16 hex digits, then ".sock"; the uid keeps
  // users apart in the /tmp fallback.
  std::snprintf(suffix, sizeof suffix, "-%u-%016zx.sock", static_cast<unsigned>(::getuid()), h);
  fs::path dir = RuntimeFolder();
  fs::path p = dir / (name + suffix);
  // sun_path has a fixed size, so a runtime folder too deep for it falls back to /tmp; FillAddress
  // still rejects a name that is too long even there.
  if (p.string().size() >= sizeof(sockaddr_un::sun_path)) p = fs::path("/tmp") / (name + suffix);
  return p;
}

bool FillAddress(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

}  // namespace

SingleInstance::SingleInstance(int lock_fd, fs::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

// The byte wakes Serve's poll so the thread returns and can be joined before its descriptors are
// closed.
SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    const char stop = 'x';
    [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &stop, 1);
    listener_.join();
  }
  for (int fd : {listen_fd_, stop_pipe_[0], stop_pipe_[1]})
    if (fd >= 0) ::close(fd);
  // listen_fd_ keeps its old number after the close, so it still tells whether Listen bound the
  // socket. Removing the socket before the lock is released keeps a successor that has just taken
  // the lock from losing its newly bound socket.
  if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

// Gives an instance, busy when another process held the lock for the whole wait, or a problem
// text. A wait of zero still makes one attempt before reporting busy.
SingleInstance::Acquired SingleInstance::Acquire(const std::string& name, const fs::path& data_folder,
                                                 std::chrono::milliseconds wait) {
  Acquired result;
  std::error_code ec;
  fs::create_directories(data_folder, ec);
  const fs::path lock_path = data_folder / (name + ".lock");
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    result.problem = "'" + lock_path.string() + "' cannot be opened: " + std::strerror(errno);
    return result;
  }
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      result.instance.reset(new SingleInstance(fd, SocketPath(name, data_folder)));
      return result;
    }
    // EWOULDBLOCK (another holder) and EINTR are retried every 50 ms until the wait ends; any
    // other error is final.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      result.problem = "'" + lock_path.string() + "' cannot be locked: " + std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  result.busy = true;
  return result;
}

bool SingleInstance::AskToComeForward(const std::string& name, const fs::path& data_folder, std::uint32_t timestamp) {
  sockaddr_un addr{};
  if (!FillAddress(SocketPath(name, data_folder), addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    const std::string request = "raise " + std::to_string(timestamp) + "\n";
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ::close(fd);
  return ok;
}

void SingleInstance::Listen(std::function<void(std::uint32_t)> on_request) {
  sockaddr_un addr{};
  if (!FillAddress(socket_path_, addr)) return;
  ::unlink(socket_path_.c_str());  // a stale socket of an instance that was killed
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return;
  // umask 0077 makes bind create the socket file for its owner only; the old mask is restored
  // right after.
  const mode_t old = ::umask(0077);
  const bool bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::listen(listen_fd_, 4) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return;
  }
  on_request_ = std::move(on_request);
  listener_ = std::thread([this] { Serve(); });
}

void SingleInstance::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    // SO_PEERCRED gives the connecting process's uid; requests from other users are not read.
    const bool same_user = ::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    char buf[64] = {};
    pollfd in{client, POLLIN, 0};
    ssize_t n = 0;
    // Each client gets at most one second to send, and one recv of up to 63 bytes leaves buf
    // NUL-terminated.
    if (same_user && ::poll(&in, 1, 1000) > 0) n = ::recv(client, buf, sizeof buf - 1, 0);
    ::close(client);
    // n > 6 needs at least one character after "raise "; strtoul stops at the newline, so "raise
    // 42\n" reports 42.
    if (n > 6 && std::strncmp(buf, "raise ", 6) == 0)
      on_request_(static_cast<std::uint32_t>(std::strtoul(buf + 6, nullptr, 10)));
  }
}

}  // namespace platform
