#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The maker's releases carry, at the root of their archive, a list of every file with its SHA-256
// and the release version, signed with the update key (Ed25519, 64 raw bytes beside it):
//
//   quorvel-release 1
//   version v4.8.0
//   <64 hex digits>  <path inside the archive>
//
// Nothing of an archive is moved into place, loaded or shown before its unpacked files were
// checked against that list, so a page, a library or a program is either exactly the maker's or
// not used at all; the signed version keeps an older (signed) release from coming back.
inline constexpr const char* kReleaseListName = "release.sha256";
inline constexpr const char* kReleaseListSignatureName = "release.sha256.sig";

enum class ReleaseVersionRule {
  kNotOlder,  // bootstraps: the running version's own release or a later one
  kNewer,     // the launcher's own update: strictly newer than the running version
};

struct ReleaseCheck {
  bool ok = false;
  std::string version;  // the signed version, when the list could be read
  std::string reason;   // why it was refused, for the log
};

// Checks an archive unpacked into `folder` (a folder only this user can write): the list is signed
// by `public_key_hex`, its version satisfies `rule` against `running_version`, every regular file
// in the folder is listed with its digest, every listed file is there, and nothing else (a link, a
// device) is. An empty key refuses everything.
[[nodiscard]] ReleaseCheck VerifyUnpackedRelease(const std::filesystem::path& folder, std::string_view public_key_hex,
                                                 std::string_view running_version, ReleaseVersionRule rule);

// Checks files kept long after their archive was unpacked (libraries loaded at every start): the
// release list and its signature, copied beside them from an archive that passed the check above,
// must still be signed by `public_key_hex`, and each of `names` in `folder` must have the SHA-256
// listed for a path that ends in that name.
[[nodiscard]] ReleaseCheck VerifyKeptFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
                                           std::string_view public_key_hex);

enum class DetachedSignature {
  kVerified,
  kNoKey,      // this build names no update key: nothing can be vouched for
  kNotSigned,  // the signature is missing, unreadable or not made by the update key
};

// The detached signature of a single downloaded file (url + ".sig" on the server), fetched and
// checked; a refusal is logged under `who` with its reason.
[[nodiscard]] DetachedSignature VerifyDetachedSignature(const std::filesystem::path& file, std::string_view url,
                                                        std::string_view who);
