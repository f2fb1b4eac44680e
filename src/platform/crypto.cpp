/*
 * Thin wrappers over OpenSSL: one-shot SHA-256, a streamed MD5 of a file, random bytes from
 * RAND_bytes, and base64 through EVP_EncodeBlock, with the URL-safe form derived from that output.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <fstream>
#include <memory>
#include <vector>

#include "base/hex.h"

namespace platform {

std::array<std::uint8_t, 32> Sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

std::optional<std::string> FileMd5Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  // Reads in 1 MiB blocks. The last short read sets failbit and ends the loop, but gcount still
  // holds its bytes, so a 2.5 MiB file is hashed in three updates.
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // A read error, unlike reaching the end of the file, discards the partial hash.
    if (in.bad()) return std::nullopt;
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::optional<std::string> RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // A count of 0 skips RAND_bytes and returns an empty string, not nothing.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return std::nullopt;
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // Sizes the buffer at 4 characters per started 3-byte group, plus one for the NUL that
  // EVP_EncodeBlock writes. For 5 bytes that is 4*2+1 = 9, and the string is then cut to the 8
  // characters returned.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

}  // namespace platform
