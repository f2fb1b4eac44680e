/*
 * Builds signed release material for tests. An OpenSSL Ed25519 key signs text lists whose lines
 * pair a lower-case SHA-256 hex digest with a name. SignedRelease hashes the file entries into
 * such a list and appends the list and its signature as two more entries. HermesList builds the
 * same kind of list for assets and leaves signing to the caller.
 */
#include "support/release_signer.h"

#include <openssl/sha.h>

namespace testing_support {
namespace {

std::string Hex(const unsigned char* bytes, std::size_t n) {
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) {
    // The high nibble comes first, so byte 0x3a becomes "3a".
    hex += "0123456789abcdef"[bytes[i] >> 4];
    hex += "0123456789abcdef"[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

std::string SigningKey::PublicHex() const {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  if (!key_ || EVP_PKEY_get_raw_public_key(key_.get(), raw, &len) != 1) return {};
  return Hex(raw, len);
}

std::string SigningKey::Sign(const std::string& data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 signatures are 64 bytes, so the buffer is sized up front. Ed25519 takes no separate
  // digest, hence the null digest type and the one-shot EVP_DigestSign.
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  if (!key_ || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return {};
  }
  return sig;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return Hex(digest, sizeof digest);
}

std::string HermesList(const std::vector<AcceptedAsset>& assets) {
  std::string list = "quorvel-hermes 1\n";
  for (const AcceptedAsset& a : assets) list += Sha256Hex(a.bytes) + "  " + a.version + "  " + a.name + "\n";
  return list;
}

std::vector<ZipEntrySpec> SignedRelease(std::vector<ZipEntrySpec> entries, const std::string& version,
                                        const SigningKey& key) {
  std::string list = "quorvel-release 1\nversion " + version + "\n";
  for (const ZipEntrySpec& e : entries) {
    // Folder entries carry no data and are not listed.
    if (e.folder) continue;
    list += Sha256Hex(e.data) + "  " + e.name + "\n";
  }
  // The list and its signature are added after hashing, so neither of them appears in the list.
  entries.push_back({"release.sha256", list});
  entries.push_back({"release.sha256.sig", key.Sign(list)});
  return entries;
}

}  // namespace testing_support
