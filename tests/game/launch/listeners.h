#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace launch_testing {

// A listening socket on a free loopback port; IPv6 ones only on IPv6.
struct Listener {
  explicit Listener(bool ipv6 = false) {
    fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ipv6) {
      const int on = 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t n = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t n = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
      port = ntohs(a.sin_port);
    }
    listen(fd, 1);
  }
  ~Listener() { close(fd); }
  int fd = -1;
  int port = 0;
};

// A port nobody listens on (taken and released at once).
inline int FreePort() { return Listener().port; }

}  // namespace launch_testing
