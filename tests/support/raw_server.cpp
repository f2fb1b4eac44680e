/*
 * Runs a loopback TCP listener on a kernel-chosen port with one background thread that takes
 * connections one at a time, reads the request head, writes the fixed reply and closes. The
 * destructor sets the stop flag and joins before closing the listener, so the socket stays open
 * for as long as the loop polls it.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port lets the kernel pick a free one, which getsockname reads back; if any step
  // fails, port_ stays 0 and no thread starts.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawReplyServer::~RawReplyServer() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string RawReplyServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RawReplyServer::Serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms poll timeout bounds how long the destructor waits for the loop to notice
    // stopping_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    // Read the request head (up to the blank line, or whatever came within a second).
    std::string request;
    char buf[4096];
    pollfd in{client, POLLIN, 0};
    while (request.find("\r\n\r\n") == std::string::npos && ::poll(&in, 1, 1000) > 0) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE in the test process; a
    // short send is not retried.
    [[maybe_unused]] const ssize_t sent = ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }
}

}  // namespace testing_support
