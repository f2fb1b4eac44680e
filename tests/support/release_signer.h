#pragma once
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace testing_support {

// An Ed25519 key pair made at run time, standing in for the maker's update key.
class SigningKey {
 public:
  SigningKey();
  [[nodiscard]] std::string PublicHex() const;                    // 64 hex digits, as the endpoints name it
  [[nodiscard]] std::string Sign(const std::string& data) const;  // 64 raw bytes

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// The entries plus the signed file list of a release of `version`: every entry that is a file is
// listed with its SHA-256. The list is made from the entries as given, so a test may change an
// entry afterwards to build a tampered release.
[[nodiscard]] std::vector<ZipEntrySpec> SignedRelease(std::vector<ZipEntrySpec> entries, const std::string& version,
                                                      const SigningKey& key);

}  // namespace testing_support
