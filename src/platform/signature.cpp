/*
 * Checks a detached Ed25519 signature over a whole file with OpenSSL. The hex key is decoded and
 * size-checked, then turned into an EVP key. The file is read into memory and verified in one
 * call. Every failure along the way returns false.
 */
#include "platform/signature.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"

namespace platform {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;

}  // namespace

bool VerifyFileSignature(const std::filesystem::path& file, std::string_view signature,
                         std::string_view public_key_hex) {
  const auto key_bytes = HexDecode(public_key_hex);
  // Sizes are checked before any OpenSSL call, so a 63-byte signature or a 62-digit key (31 bytes)
  // is refused here.
  if (!key_bytes || key_bytes->size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes->data()), key_bytes->size()));
  if (!key) return false;

  // Ed25519 signs the whole message at once, so the file is read whole (a program of a few MB).
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a hard read error fails here. Reaching the end of the file does not.
  if (in.bad()) return false;

  std::unique_ptr<EVP_MD_CTX, ContextDeleter> ctx(EVP_MD_CTX_new());
  // Both digest arguments are null because Ed25519 takes no separate digest. The whole buffer is
  // then verified by the single DigestVerify call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

}  // namespace platform
