#pragma once
#include <filesystem>
#include <string_view>

// Detached Ed25519 signatures (OpenSSL): how the launcher knows a downloaded program is the
// maker's before it ever runs it.
namespace platform {

// True when `signature` (64 raw bytes) signs exactly the file's bytes under `public_key_hex` (the
// 32-byte raw public key as 64 hex digits). Any malformed key or signature, an unreadable file or
// a mismatch gives false.
[[nodiscard]] bool VerifyFileSignature(const std::filesystem::path& file, std::string_view signature,
                                       std::string_view public_key_hex);

}  // namespace platform
