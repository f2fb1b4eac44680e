#pragma once
#include <openssl/evp.h>

#include <memory>
#include <string>

namespace testing_support {

// An Ed25519 key pair made at construction, for releases signed the way the launcher checks them.
class SigningKey {
 public:
  SigningKey();
  // The public half as 64 hex digits (the form of UpdateSigningPublicKey); empty when no key was made.
  [[nodiscard]] std::string PublicHex() const;
  // The 64 raw signature bytes over `data`; empty when signing failed.
  [[nodiscard]] std::string Sign(const std::string& data) const;

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace testing_support
