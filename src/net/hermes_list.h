#pragma once
#include <string>
#include <string_view>

// The maker's list of the HermesProxy release assets it vouches for, signed with the update key
// and served beside the releases on the update servers:
//
//   quorvel-hermes 1
//   <64 hex digits>  <version>  <asset file name>
//
// The release listing still says where a release is downloaded from; this list decides whether
// the download is taken. Its first line names its purpose, so a signed list of another kind (a
// release's file list) is never read as this one, nor this one as that.
inline constexpr const char* kHermesListPurpose = "quorvel-hermes 1";
inline constexpr const char* kHermesListPath = "/hermes/accepted.sha256";

// True when the list's text names an asset with this SHA-256 (64 lower-case hex digits) and version.
[[nodiscard]] bool HermesListNames(std::string_view list, std::string_view sha256, std::string_view version);

// Fetches the list and its signature (path + ".sig") from the primary update server, else from
// the backup (the signature, not the server, vouches for it), and true when a list signed by the
// update key names the asset. `why` says what was refused, for the log.
[[nodiscard]] bool HermesAssetVouched(std::string_view sha256, std::string_view version, std::string& why);
