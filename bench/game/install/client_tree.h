#pragma once
#include <cstdint>
#include <filesystem>

namespace bench {

// The client archive the install benches download: `files` files of about `total_mb` megabytes
// together, half text and half random data, in nested folders below one top folder, packed with
// `zip -1`. Made once in `scratch` and kept; the path of the archive, empty when zip failed.
[[nodiscard]] std::filesystem::path ClientArchive(const std::filesystem::path& scratch, std::uint64_t total_mb,
                                                  int files);

}  // namespace bench
