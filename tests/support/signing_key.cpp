/*
 * Makes an Ed25519 key with OpenSSL at construction. It offers the raw public half as hex and
 * one-shot signatures over byte strings; both return empty strings when the key or a call failed.
 */
#include "support/signing_key.h"

namespace testing_support {

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

std::string SigningKey::PublicHex() const {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  if (!key_ || EVP_PKEY_get_raw_public_key(key_.get(), raw, &len) != 1) return {};
  std::string hex;
  // A raw Ed25519 public key is 32 bytes, so this gives 64 hex digits, high nibble first.
  for (unsigned char b : raw) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

std::string SigningKey::Sign(const std::string& data) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  if (!key_ || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return {};
  }
  return sig;
}

}  // namespace testing_support
