#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Release manifests on the maker's update servers (GitHub release layout) and the fallback from
// the primary to the backup server.

struct ReleaseAsset {
  std::string url;         // as written in the manifest; empty when none
  std::uint64_t size = 0;  // 0 = unknown
  std::string sha256;      // hex from the asset's "digest" ("sha256:<hex>"); empty when not given
};

// Fetches base + "/" + file with a cache breaker. The text when it came with a "tag_name";
// empty otherwise (status and error as HttpGetString leaves them).
[[nodiscard]] std::string FetchManifest(std::string_view base, std::string_view file, std::uint32_t* status = nullptr,
                                        std::uint32_t* error = nullptr);

// The Linux x86-64 asset ("linux" in the URL, any case, not an ARM build), else the Windows asset
// ("win"), else the first zip asset, else empty.
[[nodiscard]] ReleaseAsset PickPlatformAsset(std::string_view manifest);
// The first asset whose URL names a full zip ("full" and ".zip", any case), else empty.
[[nodiscard]] ReleaseAsset PickFullZipAsset(std::string_view manifest);

// Manifest file names below a component base ("/launcher" or "/hermes" on either server).
inline constexpr const char* kLatestManifest = "latest.json";
inline constexpr const char* kLatestTestManifest = "latest-test.json";
// "v4.7.8/manifest.json": the manifest of exactly that release.
[[nodiscard]] std::string VersionManifestFile(std::string_view version);
// The full launcher archive when the launcher manifest names none.
[[nodiscard]] std::string DefaultFullArchiveUrl();

// Set by the first component whose primary server fails, so the user is told only once.
[[nodiscard]] std::atomic<bool>& FallbackPromptShown();

// Component names shown in the fallback prompt.
inline constexpr const char* kComponentHermes = "HermesProxy";
inline constexpr const char* kComponentLauncher = "QUORVEL Launcher";
inline constexpr const char* kComponentFfmpeg = "FFmpeg libraries";
inline constexpr const char* kComponentUiFiles = "launcher UI files";

struct ManifestFallbackRequest {
  std::string component;     // one of the names above
  std::string path;          // "/launcher" or "/hermes"
  std::string latest_file;   // "latest.json" ("latest-test.json" for a test launcher)
  std::string version_file;  // "v4.7.8/manifest.json" tried first on the primary only; empty = none
  // The caller's acceptance test of a fetched manifest (e.g. its asset downloaded). Empty: any
  // manifest FetchManifest returned is accepted.
  std::function<bool(const std::string& manifest)> accept;
};

struct ManifestFallbackResult {
  std::string manifest;  // empty when every attempt failed
  bool from_backup = false;
};

// The attempts on the primary server, then (telling the user once per process) the backup's.
[[nodiscard]] ManifestFallbackResult FetchManifestWithFallback(const ManifestFallbackRequest& request);

// The prompt's first paragraph for the last failed primary attempt.
[[nodiscard]] std::string FallbackReason(std::uint32_t status, std::uint32_t error, std::string_view primary_host);

// Release-listing assets (HermesProxy, addons) carry no signature of ours: they are fetched over
// HTTPS only and checked against the listing's "digest" when it gives one. False (logged under
// `who`) for any other scheme; an asset without a digest is allowed and logged by name.
[[nodiscard]] bool CheckListedAsset(const ReleaseAsset& asset, std::string_view who);
