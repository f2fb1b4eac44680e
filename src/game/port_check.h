#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Before HermesProxy starts, its TCP ports must be free: a proxy that cannot listen fails
// quietly from the player's point of view.

// RestPort, BNetPort, RealmPort and InstancePort from HermesProxy.config beside the program, in
// that order; a missing file, key or value of 0 or less gives that port's default (8081, 1119,
// 8084, 8086).
[[nodiscard]] std::vector<int> HermesPorts(const std::filesystem::path& hermes_exe);

// Who listens on a port: the program's name and process id, both empty/0 when the process
// cannot be seen (another user's).
struct PortOwner {
  std::string name;
  int pid = 0;
  friend bool operator==(const PortOwner&, const PortOwner&) = default;
};

// Every requested port some program listens on (IPv4 or IPv6), in ascending order. Never fails:
// tables that cannot be read count as no listeners.
[[nodiscard]] std::map<int, PortOwner> CheckPorts(const std::vector<int>& ports);

// The "Ports Unavailable" box text for a non-empty result.
[[nodiscard]] std::string PortsUnavailableText(const std::map<int, PortOwner>& taken);
inline constexpr const char* kPortsUnavailableCaption = "Ports Unavailable";
