#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// SHA-256 of a file's contents as 64 lower-case hex digits; nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> Sha256File(const std::filesystem::path& file);

// The hex digest of a release asset's "digest" value ("sha256:<64 hex digits>"), lower-cased;
// empty when the value is empty or names another algorithm or is malformed.
[[nodiscard]] std::string Sha256FromAssetDigest(std::string_view digest);
