#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

// The machine's physical memory in bytes (0 when the system does not say).
[[nodiscard]] std::uint64_t PhysicalMemoryBytes();

// The tightest memory limit of the control groups this process belongs to (cgroup v2
// "memory.max" or v1 "memory.limit_in_bytes", on its own group and every group above it that is
// visible), read through `proc_self` ("/proc/self": its "cgroup" and "mountinfo"). Nothing when
// no limit is set or none can be read.
[[nodiscard]] std::optional<std::uint64_t> CgroupMemoryLimit(const std::filesystem::path& proc_self = "/proc/self");

// What this process may use: the physical memory, or a smaller control-group limit (a container
// or a systemd slice with a memory limit). The limit is read at most every few seconds.
[[nodiscard]] std::uint64_t UsableMemoryBytes();
