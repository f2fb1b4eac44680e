#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {
namespace {

// Cap on a request head; a client that sends this many bytes without a blank line is answered with
// what it has sent so far.
constexpr std::size_t kMaxHead = 8191;
// At most this many open clients; accepting one more closes the oldest, at index 0.
constexpr std::size_t kMaxClients = 16;

struct Client {
  int fd = -1;
  std::string head;
};

void SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // On a send error or a closed peer the rest of the reply is dropped; MSG_NOSIGNAL keeps a
    // closed peer from raising SIGPIPE.
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::unique_ptr<LoopbackListener> LoopbackListener::Create() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  std::unique_ptr<LoopbackListener> listener(new LoopbackListener());
  listener->fd_ = fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // fd_ is already set on the listener, so its destructor closes the socket on this path.
    return nullptr;
  }
  listener->port_ = ntohs(addr.sin_port);
  return listener;
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> LoopbackListener::Serve(const ListenerHandler& handler, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<Client> clients;
  auto drop = [&clients](std::size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
  };
  std::optional<std::string> result;
  while (!result) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> fds;
    fds.push_back({fd_, POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
    // Each poll waits at most one second so the deadline is checked again; with 2500 ms left it
    // waits 1000, then 1000, then 500.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Clients first, from the back so dropping one keeps the other indices valid.
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[2048];
      const ssize_t n = ::recv(clients[i].fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        drop(i);
        continue;
      }
      auto& head = clients[i].head;
      // Only the room left under the cap is kept: with an 8000-byte head and 2048 bytes received,
      // 191 are appended and the head reaches 8191.
      head.append(buffer, std::min(static_cast<std::size_t>(n), kMaxHead - head.size()));
      if (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos &&
          head.size() < kMaxHead) {
        continue;
      }
      const ListenerReply reply = handler(head);
      SendAll(clients[i].fd, reply.response);
      // The head of the request that ended the exchange becomes Serve's result.
      if (reply.done) result = head;
      drop(i);
      if (result) break;
    }
    // Accepting comes after the client pass because fds only has entries for the clients that
    // existed when poll was called.
    if (!result && (fds[0].revents & POLLIN)) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        if (clients.size() >= kMaxClients) drop(0);
        clients.push_back({client, {}});
      }
    }
  }
  // Clients still open when the loop ends are closed here.
  for (std::size_t i = clients.size(); i-- > 0;) drop(i);
  return result;
}

}  // namespace platform
