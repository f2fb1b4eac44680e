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

// The SHA-256 of `data` as 64 lower-case hex digits.
[[nodiscard]] std::string Sha256Hex(const std::string& data);

// The maker's list of accepted HermesProxy release assets (sign it with SigningKey::Sign).
struct AcceptedAsset {
  std::string bytes;  // the asset's archive
  std::string version;
  std::string name;
};
[[nodiscard]] std::string HermesList(const std::vector<AcceptedAsset>& assets);

}  // namespace testing_support
