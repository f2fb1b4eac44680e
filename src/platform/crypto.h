#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Hashing, encodings and random bytes (OpenSSL).
namespace platform {

[[nodiscard]] std::array<std::uint8_t, 32> Sha256(std::string_view bytes);

// The MD5 of a file's content in lower-case hex, read in blocks; nothing when it cannot be read.
// For comparing with services that report it, never for security.
[[nodiscard]] std::optional<std::string> FileMd5Hex(const std::filesystem::path& file);

// Bytes from the system's cryptographic generator; nothing when it could not deliver.
[[nodiscard]] std::optional<std::string> RandomBytes(std::size_t count);

// RFC 4648 base64 with "=" padding.
[[nodiscard]] std::string Base64Encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_"), without padding.
[[nodiscard]] std::string Base64UrlEncode(std::string_view bytes);

}  // namespace platform
