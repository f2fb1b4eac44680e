/*
 * Decides whether a downloaded HermesProxy asset is vouched for. HermesAssetVouched tries each
 * configured update server in turn. It writes the fetched list to a scratch file so the platform
 * verifier can check its signature against the update key. Only a verified list is passed to
 * HermesListNames, which scans its lines for the digest and version.
 */
#include "net/hermes_list.h"

#include <filesystem>
#include <sstream>

#include "app/endpoints.h"
#include "base/atomic_file.h"
#include "net/file_tree.h"
#include "net/http_request.h"
#include "platform/signature.h"

namespace fs = std::filesystem;

bool HermesListNames(std::string_view list, std::string_view sha256, std::string_view version) {
  std::istringstream in{std::string(list)};
  std::string line;
  if (!std::getline(in, line) || line != kHermesListPurpose) return false;
  while (std::getline(in, line)) {
    // "<digest>  <version>  <name>": the digest and the version must both match.
    if (line.size() < 68 || line.compare(64, 2, "  ") != 0) continue;
    // The version runs from column 66 to the next double space: for "<64 hex>  3.4.1
    // HermesProxy.zip" the gap is found at 71 and the version read is "3.4.1".
    const std::size_t gap = line.find("  ", 66);
    if (gap == std::string::npos) continue;
    if (std::string_view(line).substr(0, 64) == sha256 && std::string_view(line).substr(66, gap - 66) == version)
      return true;
  }
  return false;
}

bool HermesAssetVouched(std::string_view sha256, std::string_view version, std::string& why) {
  const std::string& key = Endpoints().UpdateSigningPublicKey;
  if (key.empty()) {
    why = "this build names no update signing key";
    return false;
  }
  // Preset so that this reason stays when every server is unset, unreachable or unverified.
  why = "no update server gave a list signed by the update key";
  const fs::path file = TempFilePath("hermes_accepted.sha256");
  for (const std::string* base : {&Endpoints().ClientServerBaseUrl, &Endpoints().BackupServerBaseUrl}) {
    if (base->empty()) continue;
    const std::string url = *base + kHermesListPath;
    const std::string list = HttpGetString(url);
    const std::string signature = HttpGetString(url + ".sig");
    const bool verified =
        !list.empty() && WriteFileAtomic(file, list, 0600) && platform::VerifyFileSignature(file, signature, key);
    DeleteTree(file);
    if (!verified) continue;
    if (HermesListNames(list, sha256, version)) return true;
    // The loop goes on: the backup server's signed list may still name the asset, and would then
    // return true.
    why = "the signed list does not name this download (version " + std::string(version) + ")";
  }
  return false;
}
