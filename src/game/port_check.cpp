/*
 * Reads the four ports HermesProxy will listen on, finds which of them already have a listener,
 * and builds the message shown to the player. HermesPorts feeds CheckPorts, and a non-empty result
 * feeds PortsUnavailableText. The map is keyed by port, so the text lists the ports in ascending
 * order.
 */
#include "game/port_check.h"

#include <fstream>
#include <sstream>

#include "app/hermes_config.h"
#include "platform/process.h"

namespace fs = std::filesystem;

std::vector<int> HermesPorts(const fs::path& hermes_exe) {
  struct Key {
    const char* name;
    int fallback;
  };
  static constexpr Key kKeys[] = {{"RestPort", 8081}, {"BNetPort", 1119}, {"RealmPort", 8084}, {"InstancePort", 8086}};
  std::string text;
  // With no parent path, or with a config file that cannot be opened, the text stays empty and
  // every port takes its default.
  if (hermes_exe.has_parent_path()) {
    std::ifstream in(hermes_exe.parent_path() / "HermesProxy.config", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  std::vector<int> ports;
  for (const Key& k : kKeys) {
    const int v = ReadHermesConfigInt(text, k.name, k.fallback);
    // The value is checked again here, so a setting such as RestPort=0 or a negative value still
    // yields 8081.
    ports.push_back(v > 0 ? v : k.fallback);
  }
  return ports;
}

std::map<int, PortOwner> CheckPorts(const std::vector<int>& ports) {
  // A port may show in both tables (an IPv4 and an IPv6 socket); the row whose owner can be seen
  // wins.
  std::map<int, int> owner;
  for (const platform::TcpListener& l : platform::TcpListeners()) {
    auto [it, added] = owner.emplace(l.port, l.pid);
    // The first pid seen is kept, and a later row replaces it only while the kept pid is 0. For
    // example, rows (8081, 0) then (8081, 4321) leave 4321.
    if (!added && it->second == 0) it->second = l.pid;
  }
  std::map<int, PortOwner> taken;
  for (int port : ports) {
    const auto it = owner.find(port);
    if (it == owner.end()) continue;
    PortOwner o;
    // When the pid is 0 or the process cannot be read, the owner stays empty, but the port is
    // still reported as taken.
    if (it->second > 0) {
      if (auto info = platform::ReadProcess(it->second)) {
        o.name = info->name;
        o.pid = it->second;
      }
    }
    taken[port] = o;
  }
  return taken;
}

std::string PortsUnavailableText(const std::map<int, PortOwner>& taken) {
  std::string text = "The following port(s) needed by HermesProxy are already in use:\r\n\r\n";
  bool first = true;
  bool unseen = false;
  for (const auto& [port, o] : taken) {
    if (!first) text += "\r\n";
    first = false;
    text += "    " + std::to_string(port);
    if (!o.name.empty()) text += "  (" + o.name + ", process id " + std::to_string(o.pid) + ")";
    unseen |= o.name.empty();
  }
  text +=
      "\r\n\r\nQuit the program listed above, or end it from a terminal with \"kill <process id>\" (or in "
      "your system monitor), then try again.";
  // The hint is added once, however many ports lack an owner name.
  if (unseen) text += " A port without a name is held by another user's program: \"sudo ss -ltnp\" shows it.";
  return text;
}
