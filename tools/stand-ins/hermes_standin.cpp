// Stand-in for HermesProxy: reads HermesProxy.config in its folder and the "--set Key=Value"
// arguments, listens on the four configured TCP ports, and logs ANSI-coloured lines like the real
// proxy until it is ended. A port it cannot take ends it with an error line, as the real one does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/hermes_config.h"

namespace {

void Log(const char* colour, const char* level, const std::string& text) {
  const std::time_t now = std::time(nullptr);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
  // Grey time, then the level padded to five columns in its colour; each line is flushed so a
  // reader on a pipe sees it at once.
  std::printf("\x1b[90m%s\x1b[0m %s%-5s\x1b[0m %s\n", stamp, colour, level, text.c_str());
  std::fflush(stdout);
}

std::string ConfigText() {
  // Read from the working directory; a missing file yields empty text.
  std::ifstream in("HermesProxy.config", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ServerAddress(const std::string& text) {
  const std::size_t key = text.find("key=\"ServerAddress\"");
  if (key == std::string::npos) return "(not set)";
  const std::size_t v = text.find("value=\"", key);
  if (v == std::string::npos) return "(not set)";
  const std::size_t end = text.find('"', v + 7);
  return end == std::string::npos ? "(not set)" : text.substr(v + 7, end - v - 7);
}

int Listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  // Lets a new run rebind a port whose earlier sockets are still closing.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Loopback only; any failure closes the socket and returns -1.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string config = ConfigText();
  Log("\x1b[36m", "INFO", "HermesProxy stand-in starting");
  // The i + 1 bound guarantees --set has a value, and ++i skips past it.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--set") Log("\x1b[36m", "INFO", std::string("Setting override: ") + argv[++i]);
  }
  Log("\x1b[36m", "INFO", "Logon server: " + ServerAddress(config));
  const std::pair<const char*, int> keys[] = {
      {"RestPort", 8081}, {"BNetPort", 1119}, {"RealmPort", 8084}, {"InstancePort", 8086}};
  std::vector<pollfd> listeners;
  std::map<int, std::string> names;
  for (const auto& [key, fallback] : keys) {
    int port = ReadHermesConfigInt(config, key, fallback);
    // Zero or negative values fall back to the default port.
    if (port <= 0) port = fallback;
    const int fd = Listen(port);
    if (fd < 0) {
      Log("\x1b[31m", "ERROR", std::string(key) + " " + std::to_string(port) + " is already in use");
      // The first port that cannot be opened ends the process with exit 1.
      return 1;
    }
    listeners.push_back({fd, POLLIN, 0});
    names[fd] = key;
    Log("\x1b[32m", "INFO", std::string(key) + " listening on 127.0.0.1:" + std::to_string(port));
  }
  Log("\x1b[32m", "INFO", "Ready: waiting for the game client");
  auto last_beat = std::chrono::steady_clock::now();
  for (;;) {
    // The one-second timeout lets the keep-alive below run even when no client connects.
    if (poll(listeners.data(), listeners.size(), 1000) > 0) {
      for (pollfd& p : listeners) {
        if (!(p.revents & POLLIN)) continue;
        const int client = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          Log("\x1b[33m", "WARN", "Client connected on " + names[p.fd] + "; the stand-in speaks no protocol");
          // Connections are closed immediately after logging.
          close(client);
        }
      }
    }
    if (std::chrono::steady_clock::now() - last_beat >= std::chrono::seconds(5)) {
      last_beat = std::chrono::steady_clock::now();
      Log("\x1b[35m", "DEBUG", "Keep-alive");
    }
  }
}
