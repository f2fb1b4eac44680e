/*
 * Fetches a release listing in JSON and picks download assets from it. FetchManifest accepts a
 * body only when it names a tag_name. FetchManifestWithFallback tries the version file and the
 * latest file on the primary server, then the latest file on the backup, warning the player once
 * per process before the backup. ForEachAsset scans the raw text for each download URL and hands
 * the Pick functions a lower-case file name along with the asset's size and digest.
 * CheckListedAsset then vets the chosen asset.
 */
#include "net/release_manifest.h"

#include <ctime>

#include "app/endpoints.h"
#include "base/log.h"
#include "base/text.h"
#include "json/json_reader.h"
#include "net/file_digest.h"
#include "net/http_request.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kUrlKey = "\"browser_download_url\"";

// The last segment of an address's path: what the asset is called. Its owner's or repository's
// name ("edwin/...", "linuxfan/...") says nothing about the file.
std::string_view FileNameOf(std::string_view url) {
  // Query and fragment go first so they are not read as part of the name:
  // ".../v1/App-Linux.zip?x=1" gives "App-Linux.zip". With no slash, the whole text is the name.
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Walks the asset objects in text order; `pick` gets the asset's file name in lower case and
// returns true to stop at the current one.
template <class Pick>
void ForEachAsset(std::string_view text, Pick pick) {
  // Each occurrence of the key is found in the raw text, not a parsed tree, and one without a URL
  // string is skipped.
  for (std::size_t pos = text.find(kUrlKey); pos != std::string_view::npos; pos = text.find(kUrlKey, pos + 1)) {
    std::string url = JsonGetRawString(text.substr(pos), "browser_download_url");
    if (url.empty()) continue;
    // Size and digest are read from the object enclosing that key, so they belong to the same
    // asset as the URL.
    const std::string object = JsonEnclosingObject(text, pos);
    ReleaseAsset asset;
    const std::int64_t size = JsonGetInt64(object, "size");
    // A missing or non-positive size becomes 0.
    asset.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    asset.sha256 = Sha256FromAssetDigest(JsonGetRawString(object, "digest"));
    asset.url = std::move(url);
    if (pick(ToLowerAscii(FileNameOf(asset.url)), asset)) return;
  }
}

std::string HostOf(const std::string& base) {
  CrackedUrl cracked;
  // An address that does not parse is shown whole in place of its host.
  return CrackUrl(base, &cracked) ? cracked.host : base;
}

}  // namespace

std::string FetchManifest(std::string_view base, std::string_view file, std::uint32_t* status, std::uint32_t* error) {
  // The current time in seconds is added as a query value, so requests made in different seconds
  // go to different addresses.
  const std::string url = std::string(base) + "/" + std::string(file) + "?_=" + std::to_string(std::time(nullptr));
  std::string body = HttpGetString(url, status, error);
  const std::string base_text(base), file_text(file);
  // An empty body, or one without a tag_name, counts as unreachable or malformed, and the caller
  // gets an empty string.
  if (!body.empty() && !JsonGetRawString(body, "tag_name").empty()) {
    LogLine("FetchManifest: got '%s/%s' (%zu bytes)", base_text.c_str(), file_text.c_str(), body.size());
    return body;
  }
  LogLine("FetchManifest: '%s/%s' unreachable or malformed", base_text.c_str(), file_text.c_str());
  return {};
}

ReleaseAsset PickPlatformAsset(std::string_view manifest) {
  // This machine's build runs natively; the Windows build runs through the runner; any zip is the
  // last resort. ARM builds do not run on the x86-64 machines the launcher is built for.
  ReleaseAsset native, windows, zip;
  ForEachAsset(manifest, [&](const std::string& lower, ReleaseAsset& asset) {
    const auto has = [&](const char* word) { return lower.find(word) != std::string::npos; };
    // The first Linux asset with no ARM marker wins at once. Until then, the first name containing
    // "win" and the first containing ".zip" are held as fallbacks.
    if (has("linux") && !has("arm") && !has("aarch64")) {
      native = std::move(asset);
      return true;
    }
    // The asset is copied, not moved, because the same asset may also become the zip fallback.
    if (windows.url.empty() && has("win")) windows = asset;
    if (zip.url.empty() && has(".zip")) zip = asset;
    return false;
  });
  if (!native.url.empty()) return native;
  return windows.url.empty() ? zip : windows;
}

ReleaseAsset PickFullZipAsset(std::string_view manifest) {
  ReleaseAsset chosen;
  ForEachAsset(manifest, [&](const std::string& lower, ReleaseAsset& asset) {
    // Takes the first asset whose name holds both "full" and ".zip"; if none does, an empty asset
    // is returned.
    if (lower.find("full") == std::string::npos || lower.find(".zip") == std::string::npos) return false;
    chosen = std::move(asset);
    return true;
  });
  return chosen;
}

std::string VersionManifestFile(std::string_view version) { return std::string(version) + "/manifest.json"; }

std::string DefaultFullArchiveUrl() {
  return Endpoints().ClientServerBaseUrl + "/launcher" + "/latest/" + "QUORVEL-Launcher-Full.zip";
}

std::atomic<bool>& FallbackPromptShown() {
  // The flag is shared by every caller in the process, and exchange lets only the first failure
  // show the prompt, even across threads.
  static std::atomic<bool> shown{false};
  return shown;
}

std::string FallbackReason(std::uint32_t status, std::uint32_t error, std::string_view primary_host) {
  const std::string host(primary_host);
  std::string reason;
  // Status 200 means a body came but was refused. Any other nonzero status is an HTTP error, and 0
  // means no response, with the transport error shown in hex.
  if (status == 200) {
    reason = "the download from " + host + " did not complete";
  } else if (status != 0) {
    reason = Format("HTTP %u from %s", status, host.c_str());
  } else {
    reason = Format("no response from %s (network error 0x%08X)", host.c_str(), error);
  }
  return TruncateUtf16(reason, 159);
}

ManifestFallbackResult FetchManifestWithFallback(const ManifestFallbackRequest& request) {
  const auto& endpoints = Endpoints();
  const std::string primary = endpoints.ClientServerBaseUrl + request.path;
  const std::string backup = endpoints.BackupServerBaseUrl + request.path;
  auto accepted = [&](const std::string& text) { return !text.empty() && (!request.accept || request.accept(text)); };

  // The version file is tried on the primary server only, and its status is not kept for the
  // reason.
  if (!request.version_file.empty()) {
    std::string text = FetchManifest(primary, request.version_file);
    if (accepted(text)) return {std::move(text), false};
  }
  std::uint32_t status = 0, error = 0;
  std::string text = FetchManifest(primary, request.latest_file, &status, &error);
  if (accepted(text)) return {std::move(text), false};

  if (!FallbackPromptShown().exchange(true)) {
    const std::string reason = FallbackReason(status, error, HostOf(endpoints.ClientServerBaseUrl));
    const std::string prompt = "The update server did not respond correctly:\r\n\r\n    " + reason +
                               "\r\n\r\nTrying the backup server (" + HostOf(endpoints.BackupServerBaseUrl) +
                               ") for: " + request.component +
                               ".\r\n\r\nIf this keeps happening, please report it on " + endpoints.SiteDomain + ".";
    platform::MessageBoxSpec box;
    box.caption = "Update Server Unavailable";
    box.text = TruncateUtf16(prompt, 699);
    box.icon = platform::Icon::Warning;
    (void)platform::Current().Dialogs().ShowMessageBox(box);
  }

  text = FetchManifest(backup, request.latest_file);
  if (accepted(text)) return {std::move(text), true};
  // When both servers fail, an empty text is returned.
  return {};
}

bool CheckListedAsset(const ReleaseAsset& asset, std::string_view who) {
  const int w = static_cast<int>(who.size());
  // The scheme is compared without regard to case, and a URL shorter than the prefix is refused
  // first.
  if (asset.url.size() < 8 || !EqualsNoCase(std::string_view(asset.url).substr(0, 8), "https://")) {
    LogLine("%.*s: refused '%s': release assets are only fetched over HTTPS", w, who.data(), asset.url.c_str());
    return false;
  }
  // A missing digest is logged, but the asset is still accepted.
  if (asset.sha256.empty()) {
    LogLine("%.*s: the release listing gives no digest for '%s'; only HTTPS vouches for it", w, who.data(),
            asset.url.c_str());
  }
  return true;
}
