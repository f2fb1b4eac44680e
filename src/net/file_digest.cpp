/*
 * Computes a file's SHA-256 as hex through OpenSSL's EVP interface, reading 1 MiB blocks. It also
 * normalizes a "sha256:<64 hex>" asset digest to lowercase hex, and gives an empty string for any
 * other form.
 */
#include "net/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/hex.h"
#include "base/text.h"

namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

// Closes the descriptor on every return path of Sha256File.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> Sha256File(const std::filesystem::path& file) {
  // O_CLOEXEC keeps the descriptor out of child processes.
  FdCloser in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // The 1 MiB block is on the heap, not the stack.
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.fd, block.data(), block.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  return HexEncode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Sha256FromAssetDigest(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  // Requires exactly 71 characters, with the prefix matched without regard to case.
  if (digest.size() != kPrefix.size() + 64 || !EqualsNoCase(digest.substr(0, kPrefix.size()), kPrefix)) return {};
  const std::string_view hex = digest.substr(kPrefix.size());
  // The decoded bytes are discarded; this only rejects characters that are not hex.
  if (!HexDecode(hex)) return {};
  return ToLowerAscii(hex);
}
